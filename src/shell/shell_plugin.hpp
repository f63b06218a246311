#pragma once
// The shell plugin's commands. "plugin:shell|open" {path} opens an address that passes the open
// scope with the desktop's default handler for its scheme; it is enabled by the plugin setting
// {"open": true}, and opening with a chosen program ("with") is always refused. "execute",
// "spawn", "kill" and "stdin_write" are always refused: no scope names a program, so nothing
// the page sends can start or touch a process. The backend only launches the handler.
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/call_router.hpp"

namespace veltrun::shell {

// Settled once the handler was launched or could not be; on any thread.
using OpenDone = std::move_only_function<void(std::expected<void, std::string>)>;

struct ShellPluginHost {
  std::function<void(const std::string& address, OpenDone done)> open_with_default_handler;
  // The toolkit's Unicode tables, for the open scope.
  std::function<bool(char32_t code_point)> is_word_character;
};

void add_shell_plugin(CallRouter& router, const nlohmann::json& settings, ShellPluginHost host);

}  // namespace veltrun::shell
