#include "lib/command_table.hpp"

#include <array>

#include "lib/api_commands.hpp"
#include "lib/frpc_commands.hpp"
#include "lib/store_commands.hpp"

namespace veltrun {
namespace {

// On the waiting lane: the two commands that end a frpc and wait until it has ended
// (frpc_start ends the id's earlier run first). On the cloud lane: the cloud request (up to
// the HTTP time-out), so no number of them keeps a tunnel from starting or stopping. On the loop
// lane: the status, a look-up in the process table, whose lock no other thread holds across a
// wait (tunnel_processes.hpp); the page asks it of every stored tunnel as it loads the list.
constexpr std::array kCommands{
    CommandEntry{"config_list", handle_config_list},
    CommandEntry{"config_add", handle_config_add},
    CommandEntry{"config_update", handle_config_update},
    CommandEntry{"config_delete", handle_config_delete},
    // These two may wait for the Secret Service: seconds, when it does not answer.
    CommandEntry{"settings_get", handle_settings_get, CommandLane::waiting},
    CommandEntry{"settings_save", handle_settings_save, CommandLane::waiting},
    CommandEntry{"api_get_client_config", handle_api_get_client_config},
    CommandEntry{"api_save_client_config", handle_api_save_client_config},
    CommandEntry{"api_delete_client_config", handle_api_delete_client_config},
    CommandEntry{"frpc_start", handle_frpc_start, CommandLane::waiting},
    CommandEntry{"frpc_stop", handle_frpc_stop, CommandLane::waiting},
    CommandEntry{"frpc_status", handle_frpc_status, CommandLane::loop},
    CommandEntry{"frpc_logs", handle_frpc_logs},
    CommandEntry{"frpc_set_path", handle_frpc_set_path},
    CommandEntry{"frpc_get_path", handle_frpc_get_path},
    CommandEntry{"frpc_check_binary", handle_frpc_check_binary},
    CommandEntry{"frpc_resolve_bundled", handle_frpc_resolve_bundled},
    CommandEntry{"api_fetch_clients", handle_api_fetch_clients, CommandLane::cloud},
    CommandEntry{"api_create_tunnel", handle_api_create_tunnel},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace veltrun
