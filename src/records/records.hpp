#pragma once
// The JSON records every module shares, and their readers and writers.
//
// Readers give the whole record or an error text, never part of a record:
//   *_from_text(JsonReader&)  reads one value at the reader's position (errors carry the
//                             position); on success the reader stands just after it.
//   *_from_value(json)        reads a value tree (errors carry no position).
// Writers append to an output text and cannot fail:
//   write_*(r, out)               compact: no blank, no line break.
//   write_*_pretty(r, out, level) two-space indent; `level` is the indentation level of the
//                                 line the record starts on (0 for the data files).
// Keys follow declaration order; an optional field is always written, as null when none.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_reader.hpp"

namespace veltrun {

// ---- Tunnel records -------------------------------------------------------------------

struct ProxyConfig {
  std::string name;
  std::string type;
  std::string local_ip;                     // "localIp"
  std::uint32_t local_port = 0;             // "localPort"
  std::optional<std::uint32_t> remote_port; // "remotePort"
  std::optional<std::string> custom_domain; // "customDomain"

  bool operator==(const ProxyConfig&) const = default;
};

struct TunnelConfig {
  std::string id;
  std::string name;
  std::string source;                        // "api" for a tunnel made from a cloud client
  std::string server_addr;                   // "serverAddr"
  std::uint32_t server_port = 0;             // "serverPort"
  std::optional<std::string> token;
  std::vector<ProxyConfig> proxies;
  std::string raw_ini;                       // "rawIni"
  std::optional<std::uint32_t> api_client_id;  // "apiClientId"
  std::uint64_t created_at = 0;              // "createdAt", ms since the Unix epoch

  bool operator==(const TunnelConfig&) const = default;
};

// ---- Settings, cloud mapping, log -------------------------------------------------------

struct AppSettings {
  std::string frpc_path;                  // "frpcPath"
  bool minimize_to_tray = true;           // "minimizeToTray"
  std::optional<std::string> frp_token;   // "frpToken"

  bool operator==(const AppSettings&) const = default;
};

struct ProxyLocalMapping {
  std::uint32_t proxy_id = 0;    // "proxyId"
  std::string local_ip;          // "localIp"
  std::uint32_t local_port = 0;  // "localPort"

  bool operator==(const ProxyLocalMapping&) const = default;
};

struct ApiClientConfig {
  std::uint32_t client_id = 0;                   // "clientId"
  std::string name;
  std::vector<ProxyLocalMapping> local_mappings; // "localMappings"
  bool auto_start = false;                       // "autoStart"
  std::uint64_t created_at = 0;                  // "createdAt"
  std::uint64_t updated_at = 0;                  // "updatedAt"

  bool operator==(const ApiClientConfig&) const = default;
};

struct LogEntry {
  std::uint64_t timestamp = 0;  // ms since the Unix epoch, UTC
  std::string message;          // one output line without its line end
  std::string level = "info";

  bool operator==(const LogEntry&) const = default;
};

// ---- Cloud records ----------------------------------------------------------------------

struct ApiServerInfo {
  std::uint32_t id = 0;
  std::string name;
  std::string description;        // defaulted ""
  std::string domain;
  std::uint32_t server_port = 0;  // "serverPort"
  std::uint32_t cost_per_day = 0; // "costPerDay", defaulted
  std::uint32_t cost_days = 0;    // "costDays", defaulted
  std::uint32_t port_count = 0;   // "portCount", defaulted

  bool operator==(const ApiServerInfo&) const = default;
};

struct ApiProxyInfo {
  std::uint32_t id = 0;
  std::string name;
  std::string type;
  std::uint32_t port = 0;
  std::uint32_t status = 0;       // 1 = active
  std::uint64_t create_time = 0;  // "createTime", defaulted

  bool operator==(const ApiProxyInfo&) const = default;
};

struct ApiFrpClient {
  std::uint32_t id = 0;
  std::uint32_t server_id = 0;     // "serverId"
  std::string token;
  std::uint32_t port_count = 0;    // "portCount", defaulted
  std::uint64_t expire_time = 0;   // "expireTime", defaulted; 0 = none
  std::uint32_t cost_per_day = 0;  // "costPerDay", defaulted
  std::uint32_t cost_days = 0;     // "costDays", defaulted
  std::uint32_t status = 0;
  std::uint64_t create_time = 0;   // "createTime", defaulted
  ApiServerInfo server;
  std::vector<ApiProxyInfo> proxies;  // defaulted: empty

  bool operator==(const ApiFrpClient&) const = default;
};

// The envelope of a cloud reply. Only read, never written.
struct ApiResult {
  bool success = false;
  std::uint32_t code = 0;  // 0 = success
  std::string msg;         // defaulted ""
  std::optional<std::vector<ApiFrpClient>> data;

  bool operator==(const ApiResult&) const = default;
};

// ---- Field lookup: the index of the field with exactly this key, in declaration order ----

std::optional<std::size_t> tunnel_config_field_index(std::string_view key);
std::optional<std::size_t> proxy_config_field_index(std::string_view key);
std::optional<std::size_t> app_settings_field_index(std::string_view key);
std::optional<std::size_t> api_client_config_field_index(std::string_view key);
std::optional<std::size_t> proxy_local_mapping_field_index(std::string_view key);
std::optional<std::size_t> api_frpclient_field_index(std::string_view key);
std::optional<std::size_t> api_server_info_field_index(std::string_view key);
std::optional<std::size_t> api_proxy_info_field_index(std::string_view key);
std::optional<std::size_t> api_result_field_index(std::string_view key);

// ---- TunnelConfig / ProxyConfig ----------------------------------------------------------

std::expected<TunnelConfig, std::string> tunnel_config_from_text(JsonReader& in);
std::expected<TunnelConfig, std::string> tunnel_config_from_value(const nlohmann::json& v);
void write_tunnel_config(const TunnelConfig& t, std::string& out);
void write_tunnel_config_pretty(const TunnelConfig& t, std::string& out, int level);

std::expected<ProxyConfig, std::string> proxy_config_from_text(JsonReader& in);
std::expected<ProxyConfig, std::string> proxy_config_from_value(const nlohmann::json& v);
std::expected<std::vector<ProxyConfig>, std::string> proxy_config_list_from_value(
    const nlohmann::json& v);
void write_proxy_config(const ProxyConfig& p, std::string& out);
void write_proxy_config_pretty(const ProxyConfig& p, std::string& out, int level);

// ---- AppSettings -------------------------------------------------------------------------

std::expected<AppSettings, std::string> app_settings_from_text(JsonReader& in);
// A whole document ("settings.json"): one AppSettings, whitespace around it allowed.
std::expected<AppSettings, std::string> app_settings_from_text(std::string_view text);
std::expected<AppSettings, std::string> app_settings_from_value(const nlohmann::json& v);
void write_app_settings(const AppSettings& s, std::string& out);
void write_app_settings_pretty(const AppSettings& s, std::string& out, int level);

// ---- ApiClientConfig / ProxyLocalMapping -------------------------------------------------

std::expected<ApiClientConfig, std::string> api_client_config_from_text(JsonReader& in);
std::expected<ApiClientConfig, std::string> api_client_config_from_value(
    const nlohmann::json& v);
void write_api_client_config(const ApiClientConfig& c, std::string& out);
void write_api_client_config_pretty(const ApiClientConfig& c, std::string& out, int level);

std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_text(JsonReader& in);
std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_value(
    const nlohmann::json& v);
std::expected<std::vector<ProxyLocalMapping>, std::string> proxy_local_mapping_list_from_value(
    const nlohmann::json& v);
void write_proxy_local_mapping(const ProxyLocalMapping& m, std::string& out);
void write_proxy_local_mapping_pretty(const ProxyLocalMapping& m, std::string& out, int level);

// ---- LogEntry (written only) ---------------------------------------------------------------

void write_log_entry(const LogEntry& e, std::string& out);  // timestamp, message, level
// A tree object; written later its keys come out as level, message, timestamp.
nlohmann::json log_entry_to_value(const LogEntry& e);

// ---- Cloud records -------------------------------------------------------------------------

std::expected<ApiFrpClient, std::string> api_frpclient_from_text(JsonReader& in);
std::expected<ApiFrpClient, std::string> api_frpclient_from_value(const nlohmann::json& v);
void write_api_frpclient(const ApiFrpClient& c, std::string& out);

std::expected<ApiServerInfo, std::string> api_server_info_from_text(JsonReader& in);
std::expected<ApiServerInfo, std::string> api_server_info_from_value(const nlohmann::json& v);
void write_api_server_info(const ApiServerInfo& s, std::string& out);

std::expected<ApiProxyInfo, std::string> api_proxy_info_from_text(JsonReader& in);
std::expected<ApiProxyInfo, std::string> api_proxy_info_from_value(const nlohmann::json& v);
std::expected<std::vector<ApiProxyInfo>, std::string> api_proxy_info_list_from_value(
    const nlohmann::json& v);
void write_api_proxy_info(const ApiProxyInfo& p, std::string& out);

std::expected<ApiResult, std::string> api_result_from_text(JsonReader& in);
// The whole reply body: one ApiResult, whitespace around it allowed, nothing else.
std::expected<ApiResult, std::string> api_result_from_text(std::string_view body);

// ---- Whole documents and lists -------------------------------------------------------------
// A whole text holding one JSON array of records ("tunnels.json", "api_clients.json").
// An empty or whitespace-only text is an error like any other malformed document.

std::expected<std::vector<TunnelConfig>, std::string> tunnel_config_list_from_text(
    std::string_view text);
std::expected<std::vector<ApiClientConfig>, std::string> api_client_config_list_from_text(
    std::string_view text);

// Pretty lists as the data files hold them: "[]" when empty, no line feed at the end.
void write_tunnel_config_list_pretty(const std::vector<TunnelConfig>& list, std::string& out,
                                     int level = 0);
void write_api_client_config_list_pretty(const std::vector<ApiClientConfig>& list,
                                         std::string& out, int level = 0);

// Compact lists for the command answers (config_list, frpc_logs, api_fetch_clients).
void write_tunnel_config_list(const std::vector<TunnelConfig>& list, std::string& out);
void write_log_entry_list(const std::vector<LogEntry>& list, std::string& out);
void write_api_frpclient_list(const std::vector<ApiFrpClient>& list, std::string& out);

}  // namespace veltrun
