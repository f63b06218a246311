#pragma once
// The JSON records every module shares, and their readers and writers. One set of functions
// serves every record below and a std::vector of one:
//
//   auto tunnels = read_record<std::vector<TunnelConfig>>(text);   // or the error text
//   std::string file = write_record(*tunnels, Layout::pretty);
//
// Readers give the whole record or an error text, never part of a record. Writers write the
// keys in declaration order, an optional field always, as null when none.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrun {

// ---- Tunnel records -------------------------------------------------------------------

struct ProxyConfig {
  std::string name;
  std::string type;
  std::string local_ip;                      // "localIp"
  std::uint32_t local_port = 0;              // "localPort"
  std::optional<std::uint32_t> remote_port;  // "remotePort"
  std::optional<std::string> custom_domain;  // "customDomain"

  bool operator==(const ProxyConfig&) const = default;
};

struct TunnelConfig {
  std::string id;
  std::string name;
  std::string source;             // "api" for a tunnel made from a cloud client
  std::string server_addr;        // "serverAddr"
  std::uint32_t server_port = 0;  // "serverPort"
  std::optional<std::string> token;
  std::vector<ProxyConfig> proxies;
  std::string raw_ini;                         // "rawIni"
  std::optional<std::uint32_t> api_client_id;  // "apiClientId"
  std::uint64_t created_at = 0;                // "createdAt", ms since the Unix epoch

  bool operator==(const TunnelConfig&) const = default;
};

// ---- Settings, cloud mapping, log -------------------------------------------------------

struct AppSettings {
  std::string frpc_path;                 // "frpcPath"
  bool minimize_to_tray = true;          // "minimizeToTray"
  std::optional<std::string> frp_token;  // "frpToken"

  bool operator==(const AppSettings&) const = default;
};

struct ProxyLocalMapping {
  std::uint32_t proxy_id = 0;    // "proxyId"
  std::string local_ip;          // "localIp"
  std::uint32_t local_port = 0;  // "localPort"

  bool operator==(const ProxyLocalMapping&) const = default;
};

struct ApiClientConfig {
  std::uint32_t client_id = 0;  // "clientId"
  std::string name;
  std::vector<ProxyLocalMapping> local_mappings;  // "localMappings"
  bool auto_start = false;                        // "autoStart"
  std::uint64_t created_at = 0;                   // "createdAt"
  std::uint64_t updated_at = 0;                   // "updatedAt"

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
  std::string description;  // defaulted ""
  std::string domain;
  std::uint32_t server_port = 0;   // "serverPort"
  std::uint32_t cost_per_day = 0;  // "costPerDay", defaulted
  std::uint32_t cost_days = 0;     // "costDays", defaulted
  std::uint32_t port_count = 0;    // "portCount", defaulted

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
  std::uint32_t server_id = 0;  // "serverId"
  std::string token;
  std::uint32_t port_count = 0;    // "portCount", defaulted
  std::uint64_t expire_time = 0;   // "expireTime", defaulted; 0 = none
  std::uint32_t cost_per_day = 0;  // "costPerDay", defaulted
  std::uint32_t cost_days = 0;     // "costDays", defaulted
  std::uint32_t status = 0;
  std::uint64_t create_time = 0;  // "createTime", defaulted
  ApiServerInfo server;
  std::vector<ApiProxyInfo> proxies;  // defaulted: empty

  bool operator==(const ApiFrpClient&) const = default;
};

// The envelope of a cloud reply.
struct ApiResult {
  bool success = false;
  std::uint32_t code = 0;  // 0 = success
  std::string msg;         // defaulted ""
  std::optional<std::vector<ApiFrpClient>> data;

  bool operator==(const ApiResult&) const = default;
};

// ---- Reading and writing -------------------------------------------------------------------

// A whole text holding one T, whitespace around it allowed (a data file, a cloud reply).
// Errors carry the line and column; an empty text is malformed like any other.
template <class T>
std::expected<T, std::string> read_record(std::string_view text);

// A value tree (a command's argument). Errors carry no position.
template <class T>
std::expected<T, std::string> from_value(const nlohmann::json& v);

// compact: no blank, no line break (the command answers). pretty: two-space indent, "[]" for
// an empty list, no line feed at the end (the data files).
enum class Layout { compact, pretty };

template <class T>
std::string write_record(const T& value, Layout layout = Layout::compact);

// A value tree (an event payload). nlohmann keeps its keys sorted, so written it no longer
// follows declaration order.
template <class T>
nlohmann::json to_value(const T& value);

}  // namespace veltrun
