#pragma once
// The messages between the bridge script and the shell. A call arrives as the JSON text
// [id, command, args], where id is the whole number (0 to 2^53 - 1) by which the bridge knows the
// call, or, when the page passed raw bytes (an ArrayBuffer or typed array) in place of the
// arguments, as [id, command, null, bytes] with the bytes in base64. Its answer goes back as
// [id, true, value] or [id, false, error], which the bridge turns into the resolution or
// rejection of that call's promise. A message whose id cannot be read is answered with null in
// its place.
//
// Every backend hands the page's message text to receive_call_message, which parses it and
// routes the call; the backend only carries the text in and the answer text out.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_reader.hpp"
#include "shell/call_router.hpp"
#include "shell/responder.hpp"

namespace veltrun::shell {

// How deep arrays and objects may nest in one message, its outer [id, command, args] included.
// Value trees are copied, compared and written by recursion, so a deeper message is refused
// before any tree is built; the records reader draws its line at the same depth.
inline constexpr std::size_t kMaxMessageDepth = JsonReader::kDefaultMaxDepth;

struct CallMessage {
  std::uint64_t id = 0;
  std::string command;
  CallArgs args;  // passed on as it came
};

struct MessageRefusal {
  std::optional<std::uint64_t> id;  // when the message's id could be read
  std::string error;
};

// Anything else than [id, string, value] or [id, string, null, base64 text] nested at most
// kMaxMessageDepth deep is refused with a text saying why. The id is read first, from the text
// alone, so even a refusal of a message too deep to build names the call it answers.
std::expected<CallMessage, MessageRefusal> parse_call_message(std::string_view text);

// One message of the page: parsed, then routed with its arguments moved along. `answer` gets the
// answer's text, once, from whichever thread settles the call; a message that cannot be parsed
// is answered here.
void receive_call_message(const CallRouter& router, const CallSource& source, std::string_view text,
                          std::function<void(std::string answer)> answer);

std::string answer_text(std::optional<std::uint64_t> id, const CallOutcome& outcome);

}  // namespace veltrun::shell
