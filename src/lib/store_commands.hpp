#pragma once
// The nine commands that are plain store operations. Each decodes its arguments, then holds
// the AppState lock for the whole store call (file access included) and releases it before
// the answer is written. A poisoned lock answers kPoisonedLockText and calls no store.
#include "lib/command_table.hpp"

namespace veltrun {

CommandResult handle_config_list(CommandContext& context, const CommandCall& call);
CommandResult handle_config_add(CommandContext& context, const CommandCall& call);     // config
CommandResult handle_config_update(CommandContext& context, const CommandCall& call);  // id, data
CommandResult handle_config_delete(CommandContext& context, const CommandCall& call);  // id

CommandResult handle_settings_get(CommandContext& context, const CommandCall& call);
CommandResult handle_settings_save(CommandContext& context, const CommandCall& call);  // settings

CommandResult handle_api_get_client_config(CommandContext& context,
                                           const CommandCall& call);  // clientId
CommandResult handle_api_save_client_config(CommandContext& context,
                                            const CommandCall& call);  // config
CommandResult handle_api_delete_client_config(CommandContext& context,
                                              const CommandCall& call);  // clientId

}  // namespace veltrun
