#pragma once
// The cloud commands: the user's cloud client list, and a new tunnel from a cloud client.
#include "lib/command_call.hpp"

namespace veltrun {

// "token": text. Takes no lock; answers the clients as a compact JSON array.
CommandResult handle_api_fetch_clients(CommandContext& context, const CommandCall& call);
// "client": ApiFrpClient, "name": text, "localMappings": list of ProxyLocalMapping. Holds the
// AppState lock only while it stores the tunnel; answers the stored TunnelConfig.
CommandResult handle_api_create_tunnel(CommandContext& context, const CommandCall& call);

}  // namespace veltrun
