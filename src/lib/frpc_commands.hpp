#pragma once
// The frpc commands: runs of tunnels on the process table, and the frpc executable in use.
// Only frpc_start, frpc_set_path, frpc_get_path and frpc_check_binary touch AppState, each
// just long enough to read or replace `frpc_path`; frpc_start releases it before the table.
#include "lib/command_call.hpp"

namespace veltrun {

// "id": text, "iniContent": text. Answers null.
CommandResult handle_frpc_start(CommandContext& context, const CommandCall& call);
// "id": text. Answers null once the tunnel's frpc has ended.
CommandResult handle_frpc_stop(CommandContext& context, const CommandCall& call);
// "id": text. Answers "running" or "stopped".
CommandResult handle_frpc_status(CommandContext& context, const CommandCall& call);
// "id": text. Answers the run's log as a JSON array of LogEntry.
CommandResult handle_frpc_logs(CommandContext& context, const CommandCall& call);
// "path": text, taken as it is (empty clears it). Answers null; nothing is saved.
CommandResult handle_frpc_set_path(CommandContext& context, const CommandCall& call);
// No arguments. Answers the path as a string, or null when none is set.
CommandResult handle_frpc_get_path(CommandContext& context, const CommandCall& call);
// No arguments. Answers whether the path in use names something on disk.
CommandResult handle_frpc_check_binary(CommandContext& context, const CommandCall& call);
// No arguments. Answers the shipped frpc's path, or null; changes nothing.
CommandResult handle_frpc_resolve_bundled(CommandContext& context, const CommandCall& call);

}  // namespace veltrun
