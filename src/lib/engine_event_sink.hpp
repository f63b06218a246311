#pragma once
// frpc supervision's events carried to the shell: every event goes to every listener of the
// page, from whichever thread emits it.
#include <string>
#include <string_view>

#include "frpc_manager/event_sink.hpp"
#include "shell/engine.hpp"

namespace veltrun {

class EngineEventSink final : public EventSink {
 public:
  explicit EngineEventSink(shell::Engine& engine) : engine_(engine) {}

  void emit(std::string_view event, nlohmann::json payload) override {
    try {
      engine_.emit(std::string(event), std::move(payload));
    } catch (...) {
      // Emitting is best effort (out of memory at worst); the emitter goes on.
    }
  }

 private:
  shell::Engine& engine_;
};

}  // namespace veltrun
