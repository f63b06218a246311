#pragma once
// The shell's own rejection texts, one builder each: the router's refusals, and the
// invalid-arguments texts of the argument reader (call_args.hpp) that the shell's plugins and
// the program's commands share. The front end knows these words.
//   "Command {command} not found"
//   "Command {command} not allowed by ACL"
//   "invalid args `{key}` for command `{command}`: {reason}"
//   "command {command} missing required key {key}"   (the reason for a key the call lacks)
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload"
#include <string>
#include <string_view>

namespace veltrun::shell {

std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

}  // namespace veltrun::shell
