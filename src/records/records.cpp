#include "records/records.hpp"

#include "records/record_codec.hpp"

namespace veltrun::codec {

// Each record's fields, once, in declaration order: the order of the written keys and of
// the array form.

template <>
struct RecordSpec<ProxyConfig> {
  static constexpr std::string_view name = "ProxyConfig";
  static constexpr auto fields = std::tuple{
      required("name", &ProxyConfig::name),
      required("type", &ProxyConfig::type),
      required("localIp", &ProxyConfig::local_ip),
      required("localPort", &ProxyConfig::local_port),
      optional("remotePort", &ProxyConfig::remote_port),
      optional("customDomain", &ProxyConfig::custom_domain),
  };
};

template <>
struct RecordSpec<TunnelConfig> {
  static constexpr std::string_view name = "TunnelConfig";
  static constexpr auto fields = std::tuple{
      required("id", &TunnelConfig::id),
      required("name", &TunnelConfig::name),
      required("source", &TunnelConfig::source),
      required("serverAddr", &TunnelConfig::server_addr),
      required("serverPort", &TunnelConfig::server_port),
      optional("token", &TunnelConfig::token),
      required("proxies", &TunnelConfig::proxies),
      required("rawIni", &TunnelConfig::raw_ini),
      optional("apiClientId", &TunnelConfig::api_client_id),
      required("createdAt", &TunnelConfig::created_at),
  };
};

template <>
struct RecordSpec<AppSettings> {
  static constexpr std::string_view name = "AppSettings";
  static constexpr auto fields = std::tuple{
      required("frpcPath", &AppSettings::frpc_path),
      required("minimizeToTray", &AppSettings::minimize_to_tray),
      optional("frpToken", &AppSettings::frp_token),
  };
};

template <>
struct RecordSpec<ProxyLocalMapping> {
  static constexpr std::string_view name = "ProxyLocalMapping";
  static constexpr auto fields = std::tuple{
      required("proxyId", &ProxyLocalMapping::proxy_id),
      required("localIp", &ProxyLocalMapping::local_ip),
      required("localPort", &ProxyLocalMapping::local_port),
  };
};

template <>
struct RecordSpec<ApiClientConfig> {
  static constexpr std::string_view name = "ApiClientConfig";
  static constexpr auto fields = std::tuple{
      required("clientId", &ApiClientConfig::client_id),
      required("name", &ApiClientConfig::name),
      required("localMappings", &ApiClientConfig::local_mappings),
      required("autoStart", &ApiClientConfig::auto_start),
      required("createdAt", &ApiClientConfig::created_at),
      required("updatedAt", &ApiClientConfig::updated_at),
  };
};

template <>
struct RecordSpec<LogEntry> {
  static constexpr std::string_view name = "LogEntry";
  static constexpr auto fields = std::tuple{
      required("timestamp", &LogEntry::timestamp),
      required("message", &LogEntry::message),
      required("level", &LogEntry::level),
  };
};

template <>
struct RecordSpec<ApiServerInfo> {
  static constexpr std::string_view name = "ApiServerInfo";
  static constexpr auto fields = std::tuple{
      required("id", &ApiServerInfo::id),
      required("name", &ApiServerInfo::name),
      defaulted("description", &ApiServerInfo::description),
      required("domain", &ApiServerInfo::domain),
      required("serverPort", &ApiServerInfo::server_port),
      defaulted("costPerDay", &ApiServerInfo::cost_per_day),
      defaulted("costDays", &ApiServerInfo::cost_days),
      defaulted("portCount", &ApiServerInfo::port_count),
  };
};

template <>
struct RecordSpec<ApiProxyInfo> {
  static constexpr std::string_view name = "ApiProxyInfo";
  static constexpr auto fields = std::tuple{
      required("id", &ApiProxyInfo::id),
      required("name", &ApiProxyInfo::name),
      required("type", &ApiProxyInfo::type),
      required("port", &ApiProxyInfo::port),
      required("status", &ApiProxyInfo::status),
      defaulted("createTime", &ApiProxyInfo::create_time),
  };
};

template <>
struct RecordSpec<ApiFrpClient> {
  static constexpr std::string_view name = "ApiFrpClient";
  static constexpr auto fields = std::tuple{
      required("id", &ApiFrpClient::id),
      required("serverId", &ApiFrpClient::server_id),
      required("token", &ApiFrpClient::token),
      defaulted("portCount", &ApiFrpClient::port_count),
      defaulted("expireTime", &ApiFrpClient::expire_time),
      defaulted("costPerDay", &ApiFrpClient::cost_per_day),
      defaulted("costDays", &ApiFrpClient::cost_days),
      required("status", &ApiFrpClient::status),
      defaulted("createTime", &ApiFrpClient::create_time),
      required("server", &ApiFrpClient::server),
      defaulted("proxies", &ApiFrpClient::proxies),
  };
};

template <>
struct RecordSpec<ApiResult> {
  static constexpr std::string_view name = "ApiResult";
  static constexpr auto fields = std::tuple{
      required("success", &ApiResult::success),
      required("code", &ApiResult::code),
      defaulted("msg", &ApiResult::msg),
      optional("data", &ApiResult::data),
  };
};

// An optional field's C++ type must say so, and only an optional field may be std::optional.
template <class R>
constexpr bool presence_matches_types() {
  bool ok = true;
  for_each_field<R>([&](auto, const auto& field) {
    using M = std::remove_cvref_t<decltype(std::declval<R&>().*field.member)>;
    ok = ok && (is_optional<M>::value == (field.presence == Presence::optional));
  });
  return ok;
}
static_assert(presence_matches_types<ProxyConfig>() && presence_matches_types<TunnelConfig>() &&
              presence_matches_types<AppSettings>() &&
              presence_matches_types<ProxyLocalMapping>() &&
              presence_matches_types<ApiClientConfig>() && presence_matches_types<LogEntry>() &&
              presence_matches_types<ApiServerInfo>() && presence_matches_types<ApiProxyInfo>() &&
              presence_matches_types<ApiFrpClient>() && presence_matches_types<ApiResult>());

}  // namespace veltrun::codec

namespace veltrun {

// ---- Field lookup ----

std::optional<std::size_t> tunnel_config_field_index(std::string_view key) {
  return codec::field_index<TunnelConfig>(key);
}
std::optional<std::size_t> proxy_config_field_index(std::string_view key) {
  return codec::field_index<ProxyConfig>(key);
}
std::optional<std::size_t> app_settings_field_index(std::string_view key) {
  return codec::field_index<AppSettings>(key);
}
std::optional<std::size_t> api_client_config_field_index(std::string_view key) {
  return codec::field_index<ApiClientConfig>(key);
}
std::optional<std::size_t> proxy_local_mapping_field_index(std::string_view key) {
  return codec::field_index<ProxyLocalMapping>(key);
}
std::optional<std::size_t> api_frpclient_field_index(std::string_view key) {
  return codec::field_index<ApiFrpClient>(key);
}
std::optional<std::size_t> api_server_info_field_index(std::string_view key) {
  return codec::field_index<ApiServerInfo>(key);
}
std::optional<std::size_t> api_proxy_info_field_index(std::string_view key) {
  return codec::field_index<ApiProxyInfo>(key);
}
std::optional<std::size_t> api_result_field_index(std::string_view key) {
  return codec::field_index<ApiResult>(key);
}

// ---- TunnelConfig / ProxyConfig ----

std::expected<TunnelConfig, std::string> tunnel_config_from_text(JsonReader& in) {
  return codec::from_text<TunnelConfig>(in);
}
std::expected<TunnelConfig, std::string> tunnel_config_from_value(const nlohmann::json& v) {
  return codec::from_value<TunnelConfig>(v);
}
void write_tunnel_config(const TunnelConfig& t, std::string& out) { codec::write_compact(t, out); }
void write_tunnel_config_pretty(const TunnelConfig& t, std::string& out, int level) {
  codec::write_pretty(t, out, level);
}

std::expected<ProxyConfig, std::string> proxy_config_from_text(JsonReader& in) {
  return codec::from_text<ProxyConfig>(in);
}
std::expected<ProxyConfig, std::string> proxy_config_from_value(const nlohmann::json& v) {
  return codec::from_value<ProxyConfig>(v);
}
std::expected<std::vector<ProxyConfig>, std::string> proxy_config_list_from_value(
    const nlohmann::json& v) {
  return codec::from_value<std::vector<ProxyConfig>>(v);
}
void write_proxy_config(const ProxyConfig& p, std::string& out) { codec::write_compact(p, out); }
void write_proxy_config_pretty(const ProxyConfig& p, std::string& out, int level) {
  codec::write_pretty(p, out, level);
}

// ---- AppSettings ----

std::expected<AppSettings, std::string> app_settings_from_text(JsonReader& in) {
  return codec::from_text<AppSettings>(in);
}
std::expected<AppSettings, std::string> app_settings_from_text(std::string_view text) {
  return codec::read_document<AppSettings>(text);
}
std::expected<AppSettings, std::string> app_settings_from_value(const nlohmann::json& v) {
  return codec::from_value<AppSettings>(v);
}
void write_app_settings(const AppSettings& s, std::string& out) { codec::write_compact(s, out); }
void write_app_settings_pretty(const AppSettings& s, std::string& out, int level) {
  codec::write_pretty(s, out, level);
}

// ---- ApiClientConfig / ProxyLocalMapping ----

std::expected<ApiClientConfig, std::string> api_client_config_from_text(JsonReader& in) {
  return codec::from_text<ApiClientConfig>(in);
}
std::expected<ApiClientConfig, std::string> api_client_config_from_value(
    const nlohmann::json& v) {
  return codec::from_value<ApiClientConfig>(v);
}
void write_api_client_config(const ApiClientConfig& c, std::string& out) {
  codec::write_compact(c, out);
}
void write_api_client_config_pretty(const ApiClientConfig& c, std::string& out, int level) {
  codec::write_pretty(c, out, level);
}

std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_text(JsonReader& in) {
  return codec::from_text<ProxyLocalMapping>(in);
}
std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_value(
    const nlohmann::json& v) {
  return codec::from_value<ProxyLocalMapping>(v);
}
std::expected<std::vector<ProxyLocalMapping>, std::string> proxy_local_mapping_list_from_value(
    const nlohmann::json& v) {
  return codec::from_value<std::vector<ProxyLocalMapping>>(v);
}
void write_proxy_local_mapping(const ProxyLocalMapping& m, std::string& out) {
  codec::write_compact(m, out);
}
void write_proxy_local_mapping_pretty(const ProxyLocalMapping& m, std::string& out, int level) {
  codec::write_pretty(m, out, level);
}

// ---- LogEntry ----

void write_log_entry(const LogEntry& e, std::string& out) { codec::write_compact(e, out); }

nlohmann::json log_entry_to_value(const LogEntry& e) {
  nlohmann::json value = nlohmann::json::object();
  value["timestamp"] = e.timestamp;  // std::uint64_t: an unsigned number in the tree
  value["message"] = e.message;
  value["level"] = e.level;
  return value;
}

// ---- Cloud records ----

std::expected<ApiFrpClient, std::string> api_frpclient_from_text(JsonReader& in) {
  return codec::from_text<ApiFrpClient>(in);
}
std::expected<ApiFrpClient, std::string> api_frpclient_from_value(const nlohmann::json& v) {
  return codec::from_value<ApiFrpClient>(v);
}
void write_api_frpclient(const ApiFrpClient& c, std::string& out) { codec::write_compact(c, out); }

std::expected<ApiServerInfo, std::string> api_server_info_from_text(JsonReader& in) {
  return codec::from_text<ApiServerInfo>(in);
}
std::expected<ApiServerInfo, std::string> api_server_info_from_value(const nlohmann::json& v) {
  return codec::from_value<ApiServerInfo>(v);
}
void write_api_server_info(const ApiServerInfo& s, std::string& out) {
  codec::write_compact(s, out);
}

std::expected<ApiProxyInfo, std::string> api_proxy_info_from_text(JsonReader& in) {
  return codec::from_text<ApiProxyInfo>(in);
}
std::expected<ApiProxyInfo, std::string> api_proxy_info_from_value(const nlohmann::json& v) {
  return codec::from_value<ApiProxyInfo>(v);
}
std::expected<std::vector<ApiProxyInfo>, std::string> api_proxy_info_list_from_value(
    const nlohmann::json& v) {
  return codec::from_value<std::vector<ApiProxyInfo>>(v);
}
void write_api_proxy_info(const ApiProxyInfo& p, std::string& out) {
  codec::write_compact(p, out);
}

std::expected<ApiResult, std::string> api_result_from_text(JsonReader& in) {
  return codec::from_text<ApiResult>(in);
}
std::expected<ApiResult, std::string> api_result_from_text(std::string_view body) {
  return codec::read_document<ApiResult>(body);
}

// ---- Whole documents and lists ----

std::expected<std::vector<TunnelConfig>, std::string> tunnel_config_list_from_text(
    std::string_view text) {
  return codec::read_document<std::vector<TunnelConfig>>(text);
}
std::expected<std::vector<ApiClientConfig>, std::string> api_client_config_list_from_text(
    std::string_view text) {
  return codec::read_document<std::vector<ApiClientConfig>>(text);
}

void write_tunnel_config_list_pretty(const std::vector<TunnelConfig>& list, std::string& out,
                                     int level) {
  codec::reserve_for(list, level, out);
  codec::write_pretty(list, out, level);
}
void write_api_client_config_list_pretty(const std::vector<ApiClientConfig>& list,
                                         std::string& out, int level) {
  codec::reserve_for(list, level, out);
  codec::write_pretty(list, out, level);
}

void write_tunnel_config_list(const std::vector<TunnelConfig>& list, std::string& out) {
  codec::reserve_for(list, 0, out);
  codec::write_compact(list, out);
}
void write_log_entry_list(const std::vector<LogEntry>& list, std::string& out) {
  codec::reserve_for(list, 0, out);
  codec::write_compact(list, out);
}
void write_api_frpclient_list(const std::vector<ApiFrpClient>& list, std::string& out) {
  codec::reserve_for(list, 0, out);
  codec::write_compact(list, out);
}

}  // namespace veltrun
