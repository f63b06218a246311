#include "shell/bridge_protocol.hpp"

#include <utility>

namespace veltrun::shell {

namespace {

constexpr std::uint64_t max_id = (std::uint64_t{1} << 53) - 1;  // JavaScript's safe integers

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The id of "[id," at the start of the text, read without building anything.
std::optional<std::uint64_t> leading_id(std::string_view text) {
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && json_space(text[i])) ++i;
  };
  skip_space();
  if (i == text.size() || text[i++] != '[') return std::nullopt;
  skip_space();
  const std::size_t start = i;
  std::uint64_t id = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    id = id * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (id > max_id) return std::nullopt;
  }
  const std::size_t digits = i - start;
  if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
  skip_space();
  if (i == text.size() || text[i] != ',') return std::nullopt;
  return id;
}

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

std::expected<CallMessage, MessageRefusal> parse_call_message(std::string_view text) {
  const std::optional<std::uint64_t> id = leading_id(text);
  if (nests_deeper_than(text, max_message_depth)) {
    return std::unexpected(MessageRefusal{
        id, "invalid IPC message: nesting deeper than " + std::to_string(max_message_depth)});
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return std::unexpected(MessageRefusal{id, "invalid IPC message: not JSON"});
  }
  if (!id || !message.is_array() || message.size() != 3 || !message[1].is_string()) {
    return std::unexpected(MessageRefusal{id, "invalid IPC message: expected [id, command, args]"});
  }
  return CallMessage{*id, message[1].get<std::string>(), std::move(message[2])};
}

void receive_call_message(const CallRouter& router, const CallSource& source, std::string_view text,
                          std::function<void(std::string answer)> answer) {
  auto message = parse_call_message(text);
  const std::optional<std::uint64_t> id = message ? message->id : message.error().id;
  Responder responder(
      [id, answer = std::move(answer)](CallOutcome outcome) { answer(answer_text(id, outcome)); },
      message ? message->command : "");
  if (!message) {
    responder.reject(message.error().error);
    return;
  }
  router.route(source, message->command, std::move(message->args), std::move(responder));
}

std::string answer_text(std::optional<std::uint64_t> id, const CallOutcome& outcome) {
  std::string text = "[";
  text += id ? std::to_string(*id) : "null";
  text += outcome.ok ? ",true," : ",false,";
  text += outcome.json;
  text += ']';
  return text;
}

}  // namespace veltrun::shell
