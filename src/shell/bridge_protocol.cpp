#include "shell/bridge_protocol.hpp"

#include <utility>

namespace veltrun::shell {

namespace {

// Counts brackets outside strings without building anything. The text need not be valid JSON:
// the parser judges that afterwards.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<CallMessage, std::string> parse_call_message(std::string_view text) {
  if (nests_deeper_than(text, max_message_depth)) {
    return std::unexpected("invalid IPC message: nesting deeper than " +
                           std::to_string(max_message_depth));
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return std::unexpected("invalid IPC message: not JSON");
  }
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    return std::unexpected("invalid IPC message: expected [command, args]");
  }
  return CallMessage{message[0].get<std::string>(), std::move(message[1])};
}

void receive_call_message(const CallRouter& router, const CallSource& source,
                          std::string_view text, Responder::Sink reply) {
  auto message = parse_call_message(text);
  if (!message) {
    Responder(std::move(reply), "").reject(message.error());
    return;
  }
  Responder responder(std::move(reply), message->command);
  router.route(source, message->command, std::move(message->args), std::move(responder));
}

std::string reply_text(const CallOutcome& outcome) {
  return (outcome.ok ? "[true," : "[false,") + outcome.json + "]";
}

}  // namespace veltrun::shell
