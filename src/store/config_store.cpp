/*
 * Loads each JSON file whole through load_file and writes each whole through
 * replace_file_contents; a change to a list is a load, an edit in memory and a save. The token in
 * the settings takes a longer path. Reading opens a locally sealed one in read_settings and leaves
 * one under the Secret Service's key to open_settings; saving tries the Secret Service in
 * prepare_settings and falls back to the local key in write_settings. Both ways of saving settings
 * end in write_stored_settings, which also decides whether the local key is still needed.
 */
#include "store/config_store.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "platform/files.hpp"
#include "platform/protect.hpp"
#include "records/utf8.hpp"

namespace veltrun {
namespace {

constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// The shared loading routine: a file whose metadata cannot be read counts as missing.
template <class T, class Parse>
std::expected<T, std::string> load_file(const std::filesystem::path& path, T missing_value,
                                        Parse parse) {
  // Only a missing file gives the default. One that is there but cannot be read, decoded or parsed
  // is an error, so a change built on this load stops before it overwrites the file.
  if (!file_metadata_readable(path)) return missing_value;
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected(std::string(kInvalidUtf8Text));
  return parse(std::string_view(*bytes));
}

struct TokenPrefix {
  std::string_view prefix;
  SealingKey key;
};
// Searched both ways: prefix_of goes from text to key, stored_text from key to prefix. Neither
// prefix begins the other, so the order of the rows does not matter.
constexpr TokenPrefix kTokenPrefixes[] = {
    {kProtectedTokenPrefix, SealingKey::local},
    {kSecretServiceTokenPrefix, SealingKey::secret_service},
};

// The prefix of a sealed token text; none for a plain token.
const TokenPrefix* prefix_of(std::string_view stored) {
  // The whole prefix must match, the last colon included: "veltrun-protected:v1:abc" gives the
  // first row, "abc" gives none. The pointer leads into the constant table, so it outlives the
  // text that was searched.
  auto match = std::ranges::find_if(
      kTokenPrefixes, [&](const TokenPrefix& p) { return stored.starts_with(p.prefix); });
  return match == std::ranges::end(kTokenPrefixes) ? nullptr : &*match;
}

// The token's text as settings.json keeps it.
std::string stored_text(const SealedSecret& sealed) {
  // The match is used unchecked, so each key that sealing can report needs a row in the table.
  // Text "abc" under the local key becomes "veltrun-protected:v1:abc".
  const auto* prefix = std::ranges::find(kTokenPrefixes, sealed.key, &TokenPrefix::key);
  return std::string(prefix->prefix) + sealed.text;
}

AppSettings missing_settings() {
  return AppSettings{.frpc_path = "", .minimize_to_tray = true, .frp_token = std::nullopt};
}

}  // namespace

// The body must use data_dir_: the parameter has been moved from by then.
ConfigStore::ConfigStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
  // Best effort: without the directory the first save reports the file system's text.
  (void)create_directory_tree(data_dir_);
  // What saves killed part-way left behind; a save of a second copy still running stays.
  for (const auto name : {kTunnelsFileName, kSettingsFileName, kApiClientsFileName}) {
    remove_leftover_temp_files(file(name));
  }
}

// ---- tunnels.json -------------------------------------------------------------------------

std::expected<std::vector<TunnelConfig>, std::string> ConfigStore::load_tunnels() const {
  return load_file(file(kTunnelsFileName), std::vector<TunnelConfig>{},
                   read_record<std::vector<TunnelConfig>>);
}

std::expected<void, std::string> ConfigStore::save_tunnels(
    const std::vector<TunnelConfig>& tunnels) const {
  return replace_file_contents(file(kTunnelsFileName), write_record(tunnels, Layout::pretty));
}

std::expected<void, std::string> ConfigStore::add_tunnel(const TunnelConfig& tunnel) const {
  auto tunnels = load_tunnels();
  // Going on with an empty list here would replace the user's tunnels with the new one alone.
  if (!tunnels) return std::unexpected(std::move(tunnels.error()));
  tunnels->push_back(tunnel);
  return save_tunnels(*tunnels);
}

std::expected<void, std::string> ConfigStore::update_tunnel(std::string_view id,
                                                            const TunnelConfig& tunnel) const {
  auto tunnels = load_tunnels();
  if (!tunnels) return std::unexpected(std::move(tunnels.error()));
  auto match = std::ranges::find(*tunnels, id, &TunnelConfig::id);
  if (match != tunnels->end()) *match = tunnel;
  return save_tunnels(*tunnels);
}

std::expected<void, std::string> ConfigStore::delete_tunnel(std::string_view id) const {
  auto tunnels = load_tunnels();
  if (!tunnels) return std::unexpected(std::move(tunnels.error()));
  // The others keep their order: deleting "a" from a, b, a leaves b.
  std::erase_if(*tunnels, [id](const TunnelConfig& t) { return t.id == id; });
  return save_tunnels(*tunnels);
}

// ---- settings.json --------------------------------------------------------------------------

std::expected<AppSettings, std::string> ConfigStore::load_settings() const {
  // Both steps run in this one call, so it may wait for the Secret Service. The token_unreadable
  // flag is dropped: the caller cannot tell a token that failed to open from none.
  auto read = read_settings();
  if (!read) return std::unexpected(std::move(read.error()));
  return open_settings(std::move(*read)).settings;
}

std::expected<SettingsRead, std::string> ConfigStore::read_settings() const {
  auto stored = load_stored_settings();
  if (!stored) return std::unexpected(std::move(stored.error()));
  SettingsRead read{.loaded = {.settings = std::move(*stored), .token_unreadable = false},
                    .keyring_sealed = std::nullopt};
  // A reference into the result: resetting or assigning it below changes what is returned.
  std::optional<std::string>& token = read.loaded.settings.frp_token;
  const TokenPrefix* sealed = token ? prefix_of(*token) : nullptr;
  if (sealed == nullptr) return read;  // none, or a plain token of an older file
  // Copied out before the reset, which destroys the stored text.
  std::string text = token->substr(sealed->prefix.size());
  // From here on the field is empty until a key has opened the token, so sealed text never passes
  // for a plain one.
  token.reset();
  // Not tried here, and token_unreadable stays false: open_settings settles both.
  if (sealed->key == SealingKey::secret_service) {
    read.keyring_sealed = std::move(text);
    return read;
  }
  // A value sealed for another user or under a lost key is no token; it must not keep the
  // user from the rest of the settings.
  auto plain = unprotect_secret(SealingKey::local, text, data_dir_);
  if (plain) {
    token = std::move(*plain);
  } else {
    read.loaded.token_unreadable = true;
  }
  return read;
}

LoadedSettings open_settings(SettingsRead read) {
  if (read.keyring_sealed) {
    // The Secret Service's key is the user's, kept in no directory.
    auto plain = unprotect_secret(SealingKey::secret_service, *read.keyring_sealed, {});
    if (plain) {
      read.loaded.settings.frp_token = std::move(*plain);
    } else {
      // The token field is already empty since read_settings, so the flag is all that is left to
      // set.
      read.loaded.token_unreadable = true;
    }
  }
  return std::move(read.loaded);
}

std::expected<AppSettings, std::string> ConfigStore::load_settings_without_token() const {
  auto settings = load_stored_settings();
  // Cleared whether sealed or plain; a load error passes through unchanged.
  if (settings) settings->frp_token = std::nullopt;
  return settings;
}

std::expected<AppSettings, std::string> ConfigStore::load_stored_settings() const {
  return load_file(file(kSettingsFileName), missing_settings(), read_record<AppSettings>);
}

PreparedSettings prepare_settings(AppSettings settings, TokenUpdate update) {
  PreparedSettings prepared{
      .settings = std::move(settings), .sealed_token = std::nullopt, .update = update};
  if (const auto& token = prepared.settings.frp_token) {
    // A failure is no error here: sealed_token stays empty and the plain token stays in the
    // settings, which tells write_settings to seal it locally.
    if (auto sealed = protect_secret_under(SealingKey::secret_service, *token, {})) {
      prepared.sealed_token = stored_text(*sealed);
    }
  }
  return prepared;
}

std::expected<void, std::string> ConfigStore::save_settings(const AppSettings& settings) const {
  // With replace, settings that carry no token erase the stored one.
  return write_settings(prepare_settings(settings, TokenUpdate::replace));
}

std::expected<void, std::string> ConfigStore::write_settings(
    const PreparedSettings& prepared) const {
  AppSettings stored = prepared.settings;
  // Under the local key here rather than ahead: the key file is made and removed only by a
  // step that holds the callers' lock.
  const auto seal_locally = [&]() -> std::expected<void, std::string> {
    // Needs a token in stored.frp_token; both callers test for one first.
    auto sealed = protect_secret_under(SealingKey::local, *stored.frp_token, data_dir_);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    stored.frp_token = stored_text(*sealed);
    return {};
  };
  // Starts as success, so the branches that seal nothing go on to the write.
  std::expected<void, std::string> sealed;
  // Tested first because the plain token is still in the settings as well; the other order would
  // seal it locally each time.
  if (prepared.sealed_token) {
    stored.frp_token = prepared.sealed_token;
  } else if (stored.frp_token) {
    sealed = seal_locally();
  } else if (prepared.update == TokenUpdate::keep_unreadable) {
    auto before = load_stored_settings();
    if (!before) return std::unexpected(std::move(before.error()));
    stored.frp_token = std::move(before->frp_token);
    // Text with a known prefix is written back unchanged, since it could not be opened to be
    // sealed anew.
    if (stored.frp_token && prefix_of(*stored.frp_token) == nullptr) sealed = seal_locally();
  }
  // Returns before the write, so a token that could not be sealed never reaches the file in plain.
  if (!sealed) return sealed;
  return write_stored_settings(stored);
}

std::expected<void, std::string> ConfigStore::save_frpc_path(std::string path) const {
  // The stored form, not load_settings: that would open the token or lose it, and this save would
  // write the result back.
  auto stored = load_stored_settings();
  if (!stored) return std::unexpected(std::move(stored.error()));
  stored->frpc_path = std::move(path);
  // A plain token of an older file is protected at any save; a sealed one stays as it is.
  if (stored->frp_token && prefix_of(*stored->frp_token) == nullptr) {
    auto sealed = protect_secret(*stored->frp_token, data_dir_);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    stored->frp_token = stored_text(*sealed);
  }
  return write_stored_settings(*stored);
}

std::expected<void, std::string> ConfigStore::write_stored_settings(
    const AppSettings& stored) const {
  auto saved =
      replace_file_contents(file(kSettingsFileName), write_record(stored, Layout::pretty));
  // The key file serves the token of this file alone.
  const bool needs_local_key =
      stored.frp_token && stored.frp_token->starts_with(kProtectedTokenPrefix);
  // Only after a successful write: if that failed, the old file may still hold a token that needs
  // this key.
  if (saved && !needs_local_key) remove_local_key(data_dir_);
  return saved;
}

// ---- api_clients.json ----------------------------------------------------------------------

std::expected<std::vector<ApiClientConfig>, std::string> ConfigStore::load_api_clients() const {
  return load_file(file(kApiClientsFileName), std::vector<ApiClientConfig>{},
                   read_record<std::vector<ApiClientConfig>>);
}

std::expected<void, std::string> ConfigStore::save_api_clients(
    const std::vector<ApiClientConfig>& clients) const {
  return replace_file_contents(file(kApiClientsFileName), write_record(clients, Layout::pretty));
}

std::expected<std::optional<ApiClientConfig>, std::string> ConfigStore::get_api_client_config(
    std::uint32_t client_id) const {
  auto clients = load_api_clients();
  if (!clients) return std::unexpected(std::move(clients.error()));
  auto match = std::ranges::find(*clients, client_id, &ApiClientConfig::client_id);
  // An unknown client is a success holding an empty optional, apart from a file that could not be
  // loaded.
  if (match == clients->end()) return std::optional<ApiClientConfig>{};
  return std::optional<ApiClientConfig>(std::move(*match));
}

std::expected<void, std::string> ConfigStore::save_api_client_config(
    const ApiClientConfig& config) const {
  auto clients = load_api_clients();
  if (!clients) return std::unexpected(std::move(clients.error()));
  // With clients 3 and 7 stored, a config for 7 takes the second place and one for 9 is appended
  // as the third.
  auto match = std::ranges::find(*clients, config.client_id, &ApiClientConfig::client_id);
  if (match != clients->end()) {
    *match = config;
  } else {
    clients->push_back(config);
  }
  return save_api_clients(*clients);
}

std::expected<void, std::string> ConfigStore::delete_api_client_config(
    std::uint32_t client_id) const {
  auto clients = load_api_clients();
  if (!clients) return std::unexpected(std::move(clients.error()));
  std::erase_if(*clients,
                [client_id](const ApiClientConfig& c) { return c.client_id == client_id; });
  return save_api_clients(*clients);
}

}  // namespace veltrun
