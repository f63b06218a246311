#pragma once
// One call of the front end as a command handler sees it, and what the handler may reach: plain
// values that the shell's call becomes and tests build by hand. A call is answered through the
// shell's responder, which settles it once (later answers are dropped) and rejects it should it
// be dropped unanswered.
//
//   CommandCall call{.name = "config_list", .args = nlohmann::json::object(),
//                    .respond = shell::Responder(sink, "config_list")};
#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "frpc_manager/event_sink.hpp"
#include "lib/app_state.hpp"
#include "shell/call_args.hpp"
#include "shell/responder.hpp"

namespace veltrun {

struct CommandCall {
  std::string name;
  shell::CallArgs args = nlohmann::json::object();
  shell::Responder respond;
};

// What every handler may reach besides its call. Nothing of it comes from the front end.
struct CommandContext {
  AppStateMutex& state;
  EventSink& events;
  std::filesystem::path resource_dir;  // the application's resource directory
  // Set by the dispatcher: true once it shuts down, so long waits (HTTP) can end early.
  const std::atomic<bool>* shutting_down = nullptr;
};

// Compact JSON of the answer ("null" for none), or the error text.
using CommandResult = std::expected<std::string, std::string>;
using CommandHandler = CommandResult (*)(CommandContext& context, const CommandCall& call);

}  // namespace veltrun
