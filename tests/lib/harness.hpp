#pragma once
// A dispatcher over a temporary data directory, driven without any window: calls are built
// by hand and their replies waited for.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace veltrun::testing {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, nlohmann::json) noexcept override {}
};

// A call whose reply arrives in a future.
inline CommandCall make_call(std::string name, shell::CallArgs args,
                             std::promise<shell::CallOutcome>& reply) {
  shell::Responder respond([&reply](shell::CallOutcome r) { reply.set_value(std::move(r)); }, name);
  return CommandCall{
      .name = std::move(name), .args = std::move(args), .respond = std::move(respond)};
}

inline CommandCall make_json_call(std::string name, std::string_view args_json,
                                  std::promise<shell::CallOutcome>& reply) {
  // Parsed as the shell parses a message, so numbers keep the parser's classes.
  return make_call(std::move(name), nlohmann::json::parse(args_json), reply);
}

// The error text a rejection carries (its JSON string), or "<resolved: ...>".
inline std::string rejection_text(const shell::CallOutcome& reply) {
  if (reply.ok) return "<resolved: " + reply.json + ">";
  return nlohmann::json::parse(reply.json).get<std::string>();
}

inline std::string answer_json(const shell::CallOutcome& reply) {
  if (!reply.ok) return "<rejected: " + reply.json + ">";
  return reply.json;
}

class Harness {
 public:
  explicit Harness(std::span<const CommandEntry> table = command_table())
      : state_(AppState{.frpc_path = "", .store = ConfigStore(dir_.path())}),
        dispatcher_(std::make_unique<CommandDispatcher>(
            CommandContext{.state = state_, .events = sink_, .resource_dir = dir_.path()}, table)) {
  }

  shell::CallOutcome call_with_args(std::string name, shell::CallArgs args) {
    std::promise<shell::CallOutcome> reply;
    auto future = reply.get_future();
    dispatcher_->dispatch_command(make_call(std::move(name), std::move(args), reply));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply within 20 s";
      std::abort();  // the promise is referenced by the pending task
    }
    return future.get();
  }
  shell::CallOutcome call(std::string name, std::string_view args_json = "{}") {
    return call_with_args(std::move(name), nlohmann::json::parse(args_json));
  }

  const TempDir& dir() const { return dir_; }
  AppStateMutex& state() { return state_; }
  CommandDispatcher& dispatcher() { return *dispatcher_; }

 private:
  TempDir dir_;
  NullSink sink_;
  AppStateMutex state_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace veltrun::testing
