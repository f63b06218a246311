#pragma once
// frpc supervision's events carried to the shell: every event goes to every listener of the
// page, from whichever thread emits it. Output readers are detached threads that may still run
// when the engine goes away (a frpc that left its pipe to a child of its own), so the sink
// outlives the engine: it forwards between open() and close() and drops events otherwise.
#include <mutex>
#include <string>
#include <string_view>

#include "frpc_manager/event_sink.hpp"
#include "shell/engine.hpp"

namespace veltrun {

class EngineEventSink final : public EventSink {
 public:
  void open(shell::Engine& engine) {
    std::lock_guard lock(mutex_);
    engine_ = &engine;
  }
  void close() {
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
  }

  void emit(std::string_view event, nlohmann::json payload) noexcept override {
    // The engine only queues the event, so holding this leaf lock across it is cheap.
    try {
      std::lock_guard lock(mutex_);
      if (engine_ != nullptr) engine_->emit(std::string(event), std::move(payload));
    } catch (...) {
      // Out of memory queueing it: the event is lost, and the emitter goes on.
    }
  }

 private:
  std::mutex mutex_;
  shell::Engine* engine_ = nullptr;  // guarded by mutex_
};

}  // namespace veltrun
