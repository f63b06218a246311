#pragma once
// The shell's side of the EventSink that frpc supervision emits through: every event goes to
// every listener of the page, from whichever thread emits it.
#include <string>
#include <string_view>

#include "frpc_manager/event_sink.hpp"
#include "shell/engine.hpp"

namespace veltrun::shell {

class EngineEventSink final : public EventSink {
 public:
  explicit EngineEventSink(Engine& engine) : engine_(engine) {}

  void emit(std::string_view event, nlohmann::json payload) override {
    try {
      engine_.emit(std::string(event), std::move(payload));
    } catch (...) {
      // Emitting is best effort (out of memory at worst); the emitter goes on.
    }
  }

 private:
  Engine& engine_;
};

}  // namespace veltrun::shell
