#include "lib/command_table.hpp"

#include <array>

#include "lib/api_commands.hpp"
#include "lib/store_commands.hpp"

namespace veltrun {
namespace {

constexpr std::array kCommands{
    CommandEntry{"config_list", handle_config_list},
    CommandEntry{"config_add", handle_config_add},
    CommandEntry{"config_update", handle_config_update},
    CommandEntry{"config_delete", handle_config_delete},
    CommandEntry{"settings_get", handle_settings_get},
    CommandEntry{"settings_save", handle_settings_save},
    CommandEntry{"api_get_client_config", handle_api_get_client_config},
    CommandEntry{"api_save_client_config", handle_api_save_client_config},
    CommandEntry{"api_delete_client_config", handle_api_delete_client_config},
    CommandEntry{"api_fetch_clients", handle_api_fetch_clients},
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
