/*
 * Builds the rejection texts by joining fixed words with the names given, which are inserted
 * unescaped. The last two builders supply the reason that invalid_args_text wraps, as in "invalid
 * args `id` for command `frpc_stop`: command frpc_stop missing required key id".
 */
#include "shell/call_texts.hpp"

namespace veltrun::shell {

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Here the command comes first, while invalid_args_text takes the key first. All are string views,
// so swapped arguments would still compile.
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

}  // namespace veltrun::shell
