#pragma once
// The nine commands that are plain store operations. Each decodes its arguments, then holds
// the AppState lock for the whole store call (file access included) and releases it before
// the answer is written. A poisoned lock answers kPoisonedLockText and calls no store. The two
// settings commands ask the Secret Service for the token's key with the lock released: after
// the file is read, before it is written.
#include <string_view>

#include "lib/command_call.hpp"

namespace veltrun {

// settings_get's answer carries this member, true, after the record's three when settings.json
// holds a token that cannot be opened now (a locked keyring, a Secret Service that does not
// answer): frpToken is then null, as for no token. A settings_save record that carries it, true,
// and no frpToken keeps the stored token as it stands instead of removing it. settings.json
// never holds it.
inline constexpr std::string_view kTokenUnreadableKey = "frpTokenUnreadable";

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
