#pragma once
// One call of the front end as the dispatcher sees it: a plain value that the shell's call
// becomes and tests build by hand. It is answered through the shell's responder, which
// settles it once (later answers are dropped) and rejects it should it be dropped unanswered.
//
//   CommandCall call{.name = "config_list", .args = nlohmann::json::object(),
//                    .respond = shell::Responder(sink, "config_list"),
//                    .window_label = "main"};
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/responder.hpp"

namespace veltrun {

// The IPC call carried raw bytes instead of a JSON argument object.
struct BytesPayload {
  std::string bytes;
};

using CommandArgs = std::variant<nlohmann::json, BytesPayload>;

struct CommandCall {
  std::string name;
  CommandArgs args = nlohmann::json::object();
  shell::Responder respond;
  std::string window_label;
};

}  // namespace veltrun
