#pragma once
// The messages between the bridge script and the shell. A call arrives as the JSON text
// [command, args]; its answer goes back as the JSON text [true, value] or [false, error],
// which the bridge turns into the resolution or rejection of the page's promise.
//
// Every backend hands the page's message text to receive_call_message, which parses it and
// routes the call; the backend only carries the text in and the reply text out.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/json_reader.hpp"
#include "shell/call_router.hpp"
#include "shell/responder.hpp"

namespace veltrun::shell {

// The name of the script message channel: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view ipc_channel = "veltrunIpc";

// How deep arrays and objects may nest in one message, its outer [command, args] included.
// Value trees are copied, compared and written by recursion, so a deeper message is refused
// before any tree is built; the records reader draws its line at the same depth.
inline constexpr std::size_t max_message_depth = JsonReader::default_max_depth;

struct CallMessage {
  std::string command;
  nlohmann::json args;  // an object for every call the bridge makes; passed on as it came
};

// Anything else than [string, value] nested at most max_message_depth deep is refused with a
// text saying why.
std::expected<CallMessage, std::string> parse_call_message(std::string_view text);

// One message of the page: parsed, then routed with its arguments moved along. A message that
// cannot be parsed is rejected through `reply` here.
void receive_call_message(const CallRouter& router, const CallSource& source,
                          std::string_view text, Responder::Sink reply);

std::string reply_text(const CallOutcome& outcome);

}  // namespace veltrun::shell
