#pragma once
// ConfigStore: the program's memory between runs, as three JSON files directly inside the
// per-user data directory: "tunnels.json" (array of TunnelConfig), "settings.json" (one
// AppSettings) and "api_clients.json" (array of ApiClientConfig).
//
// It holds nothing but the directory's path: every operation reads its file afresh, every
// change loads the whole list, changes it and writes it back. It takes no lock of its own;
// callers serialise calls (the AppState lock). A missing file (its metadata cannot be read)
// gives the default value; every other failure is the error text of the failing step, and
// a failed change leaves the file as it was. Files are replaced atomically, pretty-printed.
//
// The cloud token is kept protected in "settings.json": a prefix that says where its key lives
// followed by the platform's sealed form. Callers only ever see and pass the plain token.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace veltrun {

inline constexpr std::string_view kTunnelsFileName = "tunnels.json";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kApiClientsFileName = "api_clients.json";

// Mark a protected `frpToken` in "settings.json"; a value with neither is a plain token from
// an older file. The first: sealed under the platform's local key (Windows' data protection,
// the key file on Linux); the second: sealed under the key in the desktop's Secret Service.
inline constexpr std::string_view kProtectedTokenPrefix = "veltrun-protected:v1:";
inline constexpr std::string_view kSecretServiceTokenPrefix = "veltrun-protected:v2:";

// A token that "settings.json" holds but that cannot be opened now (a locked keyring, a Secret
// Service that does not answer, a lost key) reads as no token; `token_unreadable` tells it from
// a file that holds none, so that a save need not erase it.
struct LoadedSettings {
  AppSettings settings;
  bool token_unreadable = false;
};

// What a save does with the stored token when its record carries none.
enum class TokenUpdate {
  replace,          // none is stored
  keep_unreadable,  // the stored text stays as it stands: the caller could not open it and has
                    // not changed it
};

// "settings.json" read in two steps (ConfigStore::read_settings, then open_settings) and saved
// in two (prepare_settings, then ConfigStore::write_settings), for callers that serialise file
// access with a lock but must not hold it while the Secret Service takes its time (seconds, when
// it does not answer). The ConfigStore steps touch the file and wait for no secret store; the
// free ones touch no file and may wait.
struct SettingsRead {
  LoadedSettings loaded;
  std::optional<std::string> keyring_sealed;  // a token only the Secret Service's key opens
};
struct PreparedSettings {
  AppSettings settings;                     // the token, if any, in plain
  std::optional<std::string> sealed_token;  // its stored text, when the Secret Service sealed it
  TokenUpdate update = TokenUpdate::replace;
};

LoadedSettings open_settings(SettingsRead read);
// Seals the record's token under the Secret Service's key when one answers unasked;
// write_settings seals it under the local key otherwise.
PreparedSettings prepare_settings(AppSettings settings, TokenUpdate update);

class ConfigStore {
 public:
  // Creates `data_dir` with its missing parents; a failure there is ignored (saves will
  // report it). Removes the temporary files of the three files' saves that were killed
  // part-way, but none that a running save (another copy of the program) holds. Never fails.
  explicit ConfigStore(std::filesystem::path data_dir);

  const std::filesystem::path& data_dir() const { return data_dir_; }

  std::expected<std::vector<TunnelConfig>, std::string> load_tunnels() const;
  std::expected<void, std::string> save_tunnels(const std::vector<TunnelConfig>& tunnels) const;
  // Appends; an id that exists already is not checked.
  std::expected<void, std::string> add_tunnel(const TunnelConfig& tunnel) const;
  // Replaces the first tunnel with this id (the new record's own id included); rewrites the
  // file also when none matched.
  std::expected<void, std::string> update_tunnel(std::string_view id,
                                                 const TunnelConfig& tunnel) const;
  // Removes every tunnel with this id; rewrites the file also when none matched.
  std::expected<void, std::string> delete_tunnel(std::string_view id) const;

  // The defaults when the file is missing: frpcPath "", minimizeToTray true, no token. A
  // protected token that cannot be opened (another user's file, a lost key, a Secret Service
  // that is gone) gives no token. read_settings and open_settings, one after the other.
  std::expected<AppSettings, std::string> load_settings() const;
  // The same, except that the token is not opened and always none: for the event-loop thread,
  // which needs the other fields and must never wait for a secret store.
  std::expected<AppSettings, std::string> load_settings_without_token() const;
  // The file, and a token under the local key opened.
  std::expected<SettingsRead, std::string> read_settings() const;
  // Seals the token under the best key there is now. Once the file written needs the key
  // file no more (no token, or one sealed in the Secret Service), the key file is removed.
  // prepare_settings and write_settings, one after the other.
  std::expected<void, std::string> save_settings(const AppSettings& settings) const;
  // Keeping the stored token needs the file read; one that cannot be read fails the save and
  // stays as it is. A plain token of an older file that is kept is sealed under the local key.
  std::expected<void, std::string> write_settings(const PreparedSettings& prepared) const;
  // Replaces frpcPath alone. A sealed token is kept as it stands, never reopened, so it
  // survives a secret store that does not answer now. An unreadable file is left as it is.
  std::expected<void, std::string> save_frpc_path(std::string path) const;

  std::expected<std::vector<ApiClientConfig>, std::string> load_api_clients() const;
  std::expected<void, std::string> save_api_clients(
      const std::vector<ApiClientConfig>& clients) const;
  // The first mapping with this clientId, if any. Never writes.
  std::expected<std::optional<ApiClientConfig>, std::string> get_api_client_config(
      std::uint32_t client_id) const;
  // Replaces the first mapping with the same clientId in place, or appends.
  std::expected<void, std::string> save_api_client_config(const ApiClientConfig& config) const;
  // Removes every mapping with this clientId; rewrites the file also when none matched.
  std::expected<void, std::string> delete_api_client_config(std::uint32_t client_id) const;

 private:
  std::filesystem::path file(std::string_view name) const { return data_dir_ / name; }
  // "settings.json" as it stands: the token in its stored form, sealed or plain.
  std::expected<AppSettings, std::string> load_stored_settings() const;
  std::expected<void, std::string> write_stored_settings(const AppSettings& stored) const;

  std::filesystem::path data_dir_;
};

}  // namespace veltrun
