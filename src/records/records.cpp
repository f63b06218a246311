// Placeholder bodies until the codec lands.
#include "records/records.hpp"

namespace veltrun {

std::optional<std::size_t> tunnel_config_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> proxy_config_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> app_settings_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> api_client_config_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> proxy_local_mapping_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> api_frpclient_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> api_server_info_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> api_proxy_info_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::optional<std::size_t> api_result_field_index([[maybe_unused]] std::string_view key) { return std::nullopt; }
std::expected<TunnelConfig, std::string> tunnel_config_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<TunnelConfig, std::string> tunnel_config_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_tunnel_config([[maybe_unused]] const TunnelConfig& t, [[maybe_unused]] std::string& out) {  }
void write_tunnel_config_pretty([[maybe_unused]] const TunnelConfig& t, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
std::expected<ProxyConfig, std::string> proxy_config_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ProxyConfig, std::string> proxy_config_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
std::expected<std::vector<ProxyConfig>, std::string> proxy_config_list_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_proxy_config([[maybe_unused]] const ProxyConfig& p, [[maybe_unused]] std::string& out) {  }
void write_proxy_config_pretty([[maybe_unused]] const ProxyConfig& p, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
std::expected<AppSettings, std::string> app_settings_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<AppSettings, std::string> app_settings_from_text([[maybe_unused]] std::string_view text) { return std::unexpected(std::string("not implemented")); }
std::expected<AppSettings, std::string> app_settings_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_app_settings([[maybe_unused]] const AppSettings& s, [[maybe_unused]] std::string& out) {  }
void write_app_settings_pretty([[maybe_unused]] const AppSettings& s, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
std::expected<ApiClientConfig, std::string> api_client_config_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ApiClientConfig, std::string> api_client_config_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_api_client_config([[maybe_unused]] const ApiClientConfig& c, [[maybe_unused]] std::string& out) {  }
void write_api_client_config_pretty([[maybe_unused]] const ApiClientConfig& c, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ProxyLocalMapping, std::string> proxy_local_mapping_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
std::expected<std::vector<ProxyLocalMapping>, std::string> proxy_local_mapping_list_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_proxy_local_mapping([[maybe_unused]] const ProxyLocalMapping& m, [[maybe_unused]] std::string& out) {  }
void write_proxy_local_mapping_pretty([[maybe_unused]] const ProxyLocalMapping& m, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
void write_log_entry([[maybe_unused]] const LogEntry& e, [[maybe_unused]] std::string& out) {  }
nlohmann::json log_entry_to_value([[maybe_unused]] const LogEntry& e) { return nlohmann::json::object(); }
std::expected<ApiFrpClient, std::string> api_frpclient_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ApiFrpClient, std::string> api_frpclient_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_api_frpclient([[maybe_unused]] const ApiFrpClient& c, [[maybe_unused]] std::string& out) {  }
std::expected<ApiServerInfo, std::string> api_server_info_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ApiServerInfo, std::string> api_server_info_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_api_server_info([[maybe_unused]] const ApiServerInfo& s, [[maybe_unused]] std::string& out) {  }
std::expected<ApiProxyInfo, std::string> api_proxy_info_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ApiProxyInfo, std::string> api_proxy_info_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
std::expected<std::vector<ApiProxyInfo>, std::string> api_proxy_info_list_from_value([[maybe_unused]] const nlohmann::json& v) { return std::unexpected(std::string("not implemented")); }
void write_api_proxy_info([[maybe_unused]] const ApiProxyInfo& p, [[maybe_unused]] std::string& out) {  }
std::expected<ApiResult, std::string> api_result_from_text([[maybe_unused]] JsonReader& in) { return std::unexpected(std::string("not implemented")); }
std::expected<ApiResult, std::string> api_result_from_text([[maybe_unused]] std::string_view body) { return std::unexpected(std::string("not implemented")); }
std::expected<std::vector<TunnelConfig>, std::string> tunnel_config_list_from_text([[maybe_unused]] std::string_view text) { return std::unexpected(std::string("not implemented")); }
std::expected<std::vector<ApiClientConfig>, std::string> api_client_config_list_from_text([[maybe_unused]] std::string_view text) { return std::unexpected(std::string("not implemented")); }
void write_tunnel_config_list_pretty([[maybe_unused]] const std::vector<TunnelConfig>& list, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
void write_api_client_config_list_pretty([[maybe_unused]] const std::vector<ApiClientConfig>& list, [[maybe_unused]] std::string& out, [[maybe_unused]] int level) {  }
void write_tunnel_config_list([[maybe_unused]] const std::vector<TunnelConfig>& list, [[maybe_unused]] std::string& out) {  }
void write_log_entry_list([[maybe_unused]] const std::vector<LogEntry>& list, [[maybe_unused]] std::string& out) {  }
void write_api_frpclient_list([[maybe_unused]] const std::vector<ApiFrpClient>& list, [[maybe_unused]] std::string& out) {  }
}  // namespace veltrun
