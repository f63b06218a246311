/*
 * Each handler decodes its arguments in order, passes them to the cloud client's function and
 * writes the result as JSON text. The first step that fails ends the handler with that step's
 * error text, so a call with a bad argument never gets as far as the client function.
 */
#include "lib/api_commands.hpp"

#include <utility>

#include "api_client/client_list.hpp"
#include "api_client/cloud_tunnel.hpp"
#include "lib/args.hpp"

namespace veltrun {

CommandResult handle_api_fetch_clients(CommandContext& context, const CommandCall& call) {
  auto token = decode_arg<std::string>(call, "token");
  if (!token) return std::unexpected(std::move(token.error()));
  // The flag is the one the dispatcher sets in stop(), so a fetch under way can learn that the
  // program is ending.
  auto clients = api_fetch_clients(*token, context.shutting_down);
  if (!clients) return std::unexpected(std::move(clients.error()));
  return write_record(*clients);
}

CommandResult handle_api_create_tunnel(CommandContext& context, const CommandCall& call) {
  auto client = decode_arg<ApiFrpClient>(call, "client");
  if (!client) return std::unexpected(std::move(client.error()));
  auto name = decode_arg<std::string>(call, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto mappings = decode_arg<std::vector<ProxyLocalMapping>>(call, "localMappings");
  if (!mappings) return std::unexpected(std::move(mappings.error()));

  // Composition, the id and the clock need no lock; the store's read and rewrite of
  // tunnels.json happen under it, so concurrent calls never lose each other's tunnel.
  auto tunnel =
      api_create_tunnel(*client, std::move(*name), *mappings,
                        [&](const TunnelConfig& record) -> std::expected<void, std::string> {
                          auto state = context.state.lock();
                          // A poisoned lock becomes the callback's error and nothing is added. The
                          // guard ends with the callback, so write_record below runs without the
                          // lock.
                          if (!state) return std::unexpected(std::move(state.error()));
                          return (*state)->store.add_tunnel(record);
                        });
  if (!tunnel) return std::unexpected(std::move(tunnel.error()));
  return write_record(*tunnel);
}

}  // namespace veltrun
