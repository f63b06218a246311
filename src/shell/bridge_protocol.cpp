/*
 * Carries one page call from message text to answer text. The text is scanned twice before the
 * JSON parser sees it, once for the id and once for the nesting depth; the parsed call then goes
 * to the router with a Responder that remembers the id. Refusals go through that same Responder,
 * so answer_text shapes every answer alike.
 */
#include "shell/bridge_protocol.hpp"

#include <utility>

namespace veltrun::shell {

namespace {

constexpr std::uint64_t kMaxId = (std::uint64_t{1} << 53) - 1;  // JavaScript's safe integers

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
    // The multiplication cannot overflow: id is at most 2^53 - 1 here, and ten times that plus
    // nine is far below 2^64.
    id = id * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (id > kMaxId) return std::nullopt;
  }
  const std::size_t digits = i - start;
  // JSON numbers have no leading zeros, so "0" is an id and "07" is not.
  if (digits == 0 || (digits > 1 && text[start] == '0')) return std::nullopt;
  skip_space();
  // The comma proves that the number ended. In "[1.5," the scan stops at the point, and the
  // message has no id.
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
      // With a limit of 2, "[[1]]" passes and the third bracket of "[[[" returns at once.
      if (++depth > limit) {
        return true;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Standard base64 with its padding, as the page's btoa writes it; nothing else is taken.
std::optional<std::string> from_base64(std::string_view text) {
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Empty text passes and gives empty bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::size_t padding = 0;
    // Padding counts only in the last group; an equals sign anywhere else reaches sextet and is
    // refused.
    if (i + 4 == text.size() && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      const int value = sextet(text[i + j]);
      if (value < 0) return std::nullopt;
      group |= static_cast<std::uint32_t>(value) << (18 - 6 * j);
    }
    // Each padding sign drops one byte. For "TQ==" the sextets 19 and 16 make the group 0x4D0000,
    // and only its top byte, "M", is written.
    for (std::size_t j = 0; j < 3 - padding; ++j) {
      bytes += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::expected<CallMessage, MessageRefusal> parse_call_message(std::string_view text) {
  const std::optional<std::uint64_t> id = leading_id(text);
  // This must come before the parse, which would otherwise build the deep tree.
  if (nests_deeper_than(text, kMaxMessageDepth)) {
    return std::unexpected(MessageRefusal{
        id, "invalid IPC message: nesting deeper than " + std::to_string(kMaxMessageDepth)});
  }
  // The last argument turns exceptions off, so bad text gives a discarded value instead of a
  // throw.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    return std::unexpected(MessageRefusal{id, "invalid IPC message: not JSON"});
  }
  // [7, "c", null, "TQ=="] carries bytes, while [7, "c", null] is an ordinary call whose arguments
  // are null. Four elements of another shape fail the size test below.
  const bool with_bytes =
      message.is_array() && message.size() == 4 && message[2].is_null() && message[3].is_string();
  // The id is tested even when the JSON is well formed: [-1, "c", {}] parses, but leading_id takes
  // no sign.
  if (!id || !message.is_array() || (message.size() != 3 && !with_bytes) ||
      !message[1].is_string()) {
    return std::unexpected(MessageRefusal{id, "invalid IPC message: expected [id, command, args]"});
  }
  if (!with_bytes) return CallMessage{*id, message[1].get<std::string>(), std::move(message[2])};
  std::optional<std::string> bytes = from_base64(message[3].get_ref<const std::string&>());
  if (!bytes) {
    return std::unexpected(MessageRefusal{id, "invalid IPC message: the bytes are not base64"});
  }
  return CallMessage{*id, message[1].get<std::string>(), BytesPayload{std::move(*bytes)}};
}

void receive_call_message(const CallRouter& router, const CallSource& source, std::string_view text,
                          std::function<void(std::string answer)> answer) {
  auto message = parse_call_message(text);
  // The id is copied out because the answer may be given after message is gone.
  const std::optional<std::uint64_t> id = message ? message->id : message.error().id;
  Responder responder(
      [id, answer = std::move(answer)](CallOutcome outcome) { answer(answer_text(id, outcome)); },
      message ? message->command : "");
  if (!message) {
    responder.reject(message.error().error);
    return;
  }
  // The command is passed as a view into message, which ends with this function; a handler that
  // answers later needs its own copy.
  router.route(source, message->command, std::move(message->args), std::move(responder));
}

std::string answer_text(std::optional<std::uint64_t> id, const CallOutcome& outcome) {
  std::string text = "[";
  text += id ? std::to_string(*id) : "null";
  text += outcome.ok ? ",true," : ",false,";
  // The outcome's text is inserted unquoted and unescaped, so it must already be JSON.
  text += outcome.json;
  text += ']';
  return text;
}

}  // namespace veltrun::shell
