#include "lib/store_commands.hpp"

#include <utility>

#include "lib/args.hpp"

namespace veltrun {
namespace {

// Runs `work` on the store while holding the AppState lock. The lock is released when this
// returns, so the caller forms the answer outside it.
template <class Work>
auto with_store(CommandContext& context, Work&& work)
    -> decltype(work(std::declval<const ConfigStore&>())) {
  auto state = context.state.lock();
  if (!state) return std::unexpected(std::move(state.error()));
  return work(std::as_const((*state)->store));
}

CommandResult null_answer(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return std::string("null");
}

// The compact record; for a token that is stored but cannot be opened now, the member
// kTokenUnreadableKey after its three.
std::string write_settings_answer(const LoadedSettings& loaded) {
  std::string answer = write_record(loaded.settings);
  if (loaded.token_unreadable) {
    answer.insert(answer.size() - 1, ",\"" + std::string(kTokenUnreadableKey) + "\":true");
  }
  return answer;
}

// The page sends the member back, true, with no token, when its user has not changed the token
// it could not show.
bool keeps_unreadable_token(const CommandCall& call) {
  const auto settings = shell::ArgReader(call.args, call.name).value("settings");
  if (!settings || !(*settings)->is_object()) return false;
  const auto member = (*settings)->find(kTokenUnreadableKey);
  return member != (*settings)->end() && *member == true;
}

}  // namespace

// ---- tunnels.json ---------------------------------------------------------------------------

CommandResult handle_config_list(CommandContext& context, const CommandCall&) {
  auto tunnels = with_store(context, [](const ConfigStore& store) { return store.load_tunnels(); });
  if (!tunnels) return std::unexpected(std::move(tunnels.error()));
  return write_record(*tunnels);
}

CommandResult handle_config_add(CommandContext& context, const CommandCall& call) {
  auto config = decode_arg<TunnelConfig>(call, "config");
  if (!config) return std::unexpected(std::move(config.error()));
  return null_answer(
      with_store(context, [&](const ConfigStore& store) { return store.add_tunnel(*config); }));
}

CommandResult handle_config_update(CommandContext& context, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto data = decode_arg<TunnelConfig>(call, "data");
  if (!data) return std::unexpected(std::move(data.error()));
  return null_answer(with_store(
      context, [&](const ConfigStore& store) { return store.update_tunnel(*id, *data); }));
}

CommandResult handle_config_delete(CommandContext& context, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return null_answer(
      with_store(context, [&](const ConfigStore& store) { return store.delete_tunnel(*id); }));
}

// ---- settings.json --------------------------------------------------------------------------

// The Secret Service may take seconds to answer, or never: it is asked with the lock released
// (and these two commands run on the waiting lane), so nothing else waits for it.

CommandResult handle_settings_get(CommandContext& context, const CommandCall&) {
  auto read = with_store(context, [](const ConfigStore& store) { return store.read_settings(); });
  if (!read) return std::unexpected(std::move(read.error()));
  return write_settings_answer(open_settings(std::move(*read)));
}

CommandResult handle_settings_save(CommandContext& context, const CommandCall& call) {
  auto settings = decode_arg<AppSettings>(call, "settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  const TokenUpdate update =
      keeps_unreadable_token(call) ? TokenUpdate::keep_unreadable : TokenUpdate::replace;
  const PreparedSettings prepared = prepare_settings(std::move(*settings), update);
  return null_answer(with_store(
      context, [&](const ConfigStore& store) { return store.write_settings(prepared); }));
}

// ---- api_clients.json -----------------------------------------------------------------------

CommandResult handle_api_get_client_config(CommandContext& context, const CommandCall& call) {
  auto client_id = decode_arg<std::uint32_t>(call, "clientId");
  if (!client_id) return std::unexpected(std::move(client_id.error()));
  auto config = with_store(
      context, [&](const ConfigStore& store) { return store.get_api_client_config(*client_id); });
  if (!config) return std::unexpected(std::move(config.error()));
  if (!*config) return std::string("null");
  return write_record(**config);
}

CommandResult handle_api_save_client_config(CommandContext& context, const CommandCall& call) {
  auto config = decode_arg<ApiClientConfig>(call, "config");
  if (!config) return std::unexpected(std::move(config.error()));
  return null_answer(with_store(
      context, [&](const ConfigStore& store) { return store.save_api_client_config(*config); }));
}

CommandResult handle_api_delete_client_config(CommandContext& context, const CommandCall& call) {
  auto client_id = decode_arg<std::uint32_t>(call, "clientId");
  if (!client_id) return std::unexpected(std::move(client_id.error()));
  return null_answer(with_store(context, [&](const ConfigStore& store) {
    return store.delete_api_client_config(*client_id);
  }));
}

}  // namespace veltrun
