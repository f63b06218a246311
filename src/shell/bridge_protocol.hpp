#pragma once
// The messages between the bridge script and the shell. A call arrives as the JSON text
// [command, args]; its answer goes back as the JSON text [true, value] or [false, error],
// which the bridge turns into the resolution or rejection of the page's promise.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/responder.hpp"

namespace veltrun::shell {

// The name of the script message channel: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view ipc_channel = "veltrunIpc";

struct CallMessage {
  std::string command;
  nlohmann::json args;  // an object for every call the bridge makes; passed on as it came
};

// Anything else than [string, value] is refused with a text saying why.
std::expected<CallMessage, std::string> parse_call_message(std::string_view text);

std::string reply_text(const CallOutcome& outcome);

}  // namespace veltrun::shell
