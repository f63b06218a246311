#include "shell/bridge_protocol.hpp"

#include <utility>

namespace veltrun::shell {

std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return std::unexpected("invalid IPC message: not JSON");
  }
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    return std::unexpected("invalid IPC message: expected [command, args]");
  }
  return CallMessage{message[0].get<std::string>(), std::move(message[1])};
}

std::string reply_text(const CallOutcome& outcome) {
  return (outcome.ok ? "[true," : "[false,") + outcome.json + "]";
}

}  // namespace veltrun::shell
