/*
 * Ties JSON keys to the members of the shared records and turns those tables into readers and
 * writers. Each RecordSpec is compile-time data that the codec walks. Reading fills a fresh value
 * from text or from a value tree and returns either that value or an error text, while writing
 * goes the other way into a string or a tree. The templates' bodies live here and the header only
 * declares them, so the explicit instantiations at the end decide which types a caller can link
 * against.
 */
#include "records/records.hpp"

#include <exception>

#include "records/record_codec.hpp"

namespace veltrun::codec {

// Each record's fields, once, in declaration order: the order of the written keys and of
// the array form.

template <>
struct RecordSpec<ProxyConfig> {
  static constexpr std::string_view name = "ProxyConfig";
  // Key and member are paired by hand. The compiler does not notice a swap between members of one
  // type: "name" with &ProxyConfig::type still builds, as both are std::string.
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
  // "proxies" holds ProxyConfig records, so a change to that table also changes the JSON of a
  // tunnel.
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
  // The defaulted members are plain types with no empty state: after reading, a cost_per_day of 0
  // does not tell whether the key was there.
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
  // "data" is an optional list, so a reply without data stays distinct from one with an empty
  // list.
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
  // A member reached through an R& is a reference, and is_optional would not match that, hence
  // remove_cvref_t.
  for_each_field<R>([&](auto, const auto& field) {
    using M = std::remove_cvref_t<decltype(std::declval<R&>().*field.member)>;
    // Comparing with == catches both mistakes. remote_port is a std::optional: listed as optional
    // it gives true == true, listed as required it gives true == false, and ok then stays false
    // for the remaining fields.
    ok = ok && (is_optional<M>::value == (field.presence == Presence::optional));
  });
  return ok;
}

}  // namespace veltrun::codec

namespace veltrun {

// The text reader only allocates; should that fail, the caller still gets an error text.
template <class T>
std::expected<T, std::string> read_record(std::string_view text) {
  try {
    JsonReader in(text);
    // Members start from their initialisers in the header, so a field the codec leaves alone holds
    // that value, such as "info" for a log level.
    T value{};
    if (auto ok = codec::read_text(in, value); !ok) return std::unexpected(ok.error());
    // Reading one value does not prove that the text ends there. This comes after read_text so
    // that "[] x" is refused instead of passing as an empty list.
    if (auto ok = in.finish(); !ok) return std::unexpected(ok.error());
    return value;
  } catch (const std::exception& e) {
    // The text is copied because what() belongs to the exception, which ends with this handler.
    return std::unexpected(std::string(e.what()));
  }
}

// nlohmann's accessors are guarded by the codec's type checks, and anything unforeseen
// (allocation) becomes an error text.
template <class T>
std::expected<T, std::string> from_value(const nlohmann::json& v) {
  try {
    T value{};
    // A tree is already one complete value, so no counterpart to finish() is needed.
    if (auto ok = codec::read_value(v, value); !ok) return std::unexpected(ok.error());
    return value;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Unlike the readers, this catches nothing: a failed allocation reaches the caller as an
// exception.
template <class T>
std::string write_record(const T& value, Layout layout) {
  std::string out;
  // Reserving only helps before the first append, so it precedes both writers.
  codec::reserve_for(value, 0, out);
  if (layout == Layout::pretty) {
    codec::write_pretty(value, out, 0);
  } else {
    // Any Layout other than pretty lands here, so a new layout needs its own branch.
    codec::write_compact(value, out);
  }
  return out;
}

template <class T>
nlohmann::json to_value(const T& value) {
  return codec::to_tree(value);
}

// The types the header offers: every record, on its own and as a list.
#define VELTRUN_RECORD_FUNCTIONS(T)                                            \
  template std::expected<T, std::string> read_record<T>(std::string_view);     \
  template std::expected<T, std::string> from_value<T>(const nlohmann::json&); \
  template std::string write_record<T>(const T&, Layout);                      \
  template nlohmann::json to_value<T>(const T&);
// The check runs once per record, since a std::vector has no field table of its own. Each use
// yields eight instantiations: four functions for T and four for its list.
#define VELTRUN_RECORD_AND_LIST(T)                   \
  static_assert(codec::presence_matches_types<T>()); \
  VELTRUN_RECORD_FUNCTIONS(T)                        \
  VELTRUN_RECORD_FUNCTIONS(std::vector<T>)

// Every RecordSpec must stand above these lines, because instantiating the functions uses the
// tables. A new record needs both a table and a line here.
VELTRUN_RECORD_AND_LIST(ProxyConfig)
VELTRUN_RECORD_AND_LIST(TunnelConfig)
VELTRUN_RECORD_AND_LIST(AppSettings)
VELTRUN_RECORD_AND_LIST(ProxyLocalMapping)
VELTRUN_RECORD_AND_LIST(ApiClientConfig)
VELTRUN_RECORD_AND_LIST(LogEntry)
VELTRUN_RECORD_AND_LIST(ApiServerInfo)
VELTRUN_RECORD_AND_LIST(ApiProxyInfo)
VELTRUN_RECORD_AND_LIST(ApiFrpClient)
VELTRUN_RECORD_AND_LIST(ApiResult)

// The plain kinds, for a command's argument that is not a record.
template std::expected<std::string, std::string> from_value<std::string>(const nlohmann::json&);
// Only from_value exists for these two types; read_record<std::uint32_t> would compile against the
// header but fail to link.
template std::expected<std::uint32_t, std::string> from_value<std::uint32_t>(const nlohmann::json&);

#undef VELTRUN_RECORD_AND_LIST
#undef VELTRUN_RECORD_FUNCTIONS

}  // namespace veltrun
