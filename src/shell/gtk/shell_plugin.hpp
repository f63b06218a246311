#pragma once
// The shell plugin's commands, on GTK. "plugin:shell|open" {path} opens an address that
// passes the open scope with the desktop's default handler for its scheme; it is enabled by
// the plugin setting {"open": true}. "execute", "spawn", "kill" and "stdin_write" are always
// refused: no scope names a program, so nothing the page sends can start or touch a process.
#include <nlohmann/json.hpp>

#include "shell/call_router.hpp"

namespace veltrun::shell::gtk {

void add_shell_plugin(CallRouter& router, const nlohmann::json& settings);

}  // namespace veltrun::shell::gtk
