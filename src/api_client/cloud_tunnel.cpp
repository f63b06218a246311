/*
 * Turns a cloud client record and the local port mappings into two views of one tunnel: ini text
 * and a ProxyConfig list. Both walk the proxies in order, skip those whose status is not 1 and
 * look up the mapping with find_proxy_mapping, so they cover the same proxies; a change to that
 * filter has to be made in both. compose_api_tunnel builds the ini first, because only that step
 * can refuse, and api_create_tunnel hands the finished record to the store callback. No state is
 * kept between calls.
 */
#include "api_client/cloud_tunnel.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>

#include "api_client/uuid.hpp"

namespace veltrun {
namespace {

bool has_line_break(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

std::string indexed(std::string_view list, std::size_t index, std::string_view field) {
  std::string path(list);
  path += '[';
  path += std::to_string(index);
  path += "].";
  path += field;
  return path;
}

// Builds the ini line by line, remembering the first value that would break a line.
class IniText {
 public:
  void line(std::string_view text) {
    // The separator goes in front of each line but the first, so the text ends without a line
    // break. Counting lines rather than testing for empty text keeps this right even when the
    // first line is empty.
    if (lines_ > 0) text_ += '\n';
    text_ += text;
    ++lines_;
  }
  void entry(std::string_view key, std::string_view value, const std::string& field) {
    refuse_line_break(value, field);
    std::string text(key);
    text += " = ";
    text += value;
    line(text);
  }
  // Numbers need no field path, since their decimal digits cannot contain a line break.
  void entry(std::string_view key, std::uint64_t value) {
    line(std::string(key) + " = " + std::to_string(value));
  }
  void section(std::string_view name, const std::string& field) {
    refuse_line_break(name, field);
    line("[" + std::string(name) + "]");
  }

  // Callable only on an rvalue, because it moves the text out and leaves the builder spent. A
  // recorded bad field takes precedence over the text, so an ini with a broken value is not handed
  // out.
  std::expected<std::string, std::string> take() && {
    if (bad_field_) return std::unexpected("ini 配置的值不能含有换行符: " + *bad_field_);
    return std::move(text_);
  }

 private:
  // Only records the field and lets building go on; the error surfaces in take(). The first bad
  // field is kept: if both the domain and the token hold a line break, the error names
  // client.server.domain, which is written first.
  void refuse_line_break(std::string_view value, const std::string& field) {
    if (!bad_field_ && has_line_break(value)) bad_field_ = field;
  }

  std::string text_;
  std::size_t lines_ = 0;
  std::optional<std::string> bad_field_;
};

// The position comes from pointer subtraction, so `mapping` must refer to an element of this very
// vector; a copy of an element would not do.
std::size_t index_of(const ProxyLocalMapping& mapping,
                     const std::vector<ProxyLocalMapping>& mappings) {
  return static_cast<std::size_t>(&mapping - mappings.data());
}

}  // namespace

// The result points into `mappings` and is valid only while that vector lives and is not
// reallocated. A mapping with port 0 does not end the search: with ports 0 and 8080 for the same
// proxy, the second is returned.
const ProxyLocalMapping* find_proxy_mapping(const ApiProxyInfo& proxy,
                                            const std::vector<ProxyLocalMapping>& mappings) {
  for (const auto& mapping : mappings)
    if (mapping.proxy_id == proxy.id && mapping.local_port != 0) return &mapping;
  return nullptr;
}

std::optional<ProxyConfig> api_proxy_to_proxy_config(
    const ApiProxyInfo& proxy, const std::vector<ProxyLocalMapping>& mappings) {
  const ProxyLocalMapping* mapping = find_proxy_mapping(proxy, mappings);
  if (!mapping) return std::nullopt;
  return ProxyConfig{.name = proxy.name,
                     .type = proxy.type,
                     .local_ip = mapping->local_ip,
                     .local_port = mapping->local_port,
                     .remote_port = proxy.port,
                     .custom_domain = std::nullopt};
}

std::vector<ProxyConfig> collect_api_proxy_configs(const std::vector<ApiProxyInfo>& proxies,
                                                   const std::vector<ProxyLocalMapping>& mappings) {
  std::vector<ProxyConfig> configs;
  for (const auto& proxy : proxies) {
    if (proxy.status != 1) continue;
    if (auto config = api_proxy_to_proxy_config(proxy, mappings))
      configs.push_back(*std::move(config));
  }
  return configs;
}

std::expected<std::string, std::string> build_api_client_ini(
    const ApiFrpClient& client, const std::vector<ProxyLocalMapping>& mappings) {
  IniText ini;
  ini.line("[common]");
  ini.entry("server_addr", client.server.domain, "client.server.domain");
  ini.entry("server_port", client.server.server_port);
  ini.line("login_fail_exit = false");
  ini.entry("user", client.token, "client.token");
  for (std::size_t i = 0; i < client.proxies.size(); ++i) {
    const ApiProxyInfo& proxy = client.proxies[i];
    // Skipped proxies still advance i, so the field paths below index the client's full list and
    // not just the sections written.
    if (proxy.status != 1) continue;
    const ProxyLocalMapping* mapping = find_proxy_mapping(proxy, mappings);
    if (!mapping) continue;
    // The error path needs the mapping's own position, which is unrelated to i: a first proxy
    // served by the third mapping is reported as localMappings[2].localIp.
    const std::size_t m = index_of(*mapping, mappings);
    ini.line("");
    ini.section(proxy.name, indexed("client.proxies", i, "name"));
    ini.entry("type", proxy.type, indexed("client.proxies", i, "type"));
    ini.entry("local_ip", mapping->local_ip, indexed("localMappings", m, "localIp"));
    ini.entry("local_port", mapping->local_port);
    ini.entry("remote_port", proxy.port);
  }
  return std::move(ini).take();
}

std::expected<TunnelConfig, std::string> compose_api_tunnel(
    const ApiFrpClient& client, std::string name, const std::vector<ProxyLocalMapping>& mappings,
    std::string id, std::uint64_t created_at) {
  auto ini = build_api_client_ini(client, mappings);
  if (!ini) return std::unexpected(std::move(ini.error()));
  return TunnelConfig{.id = std::move(id),
                      .name = std::move(name),
                      .source = "api",
                      .server_addr = client.server.domain,
                      .server_port = client.server.server_port,
                      .token = client.token,
                      .proxies = collect_api_proxy_configs(client.proxies, mappings),
                      .raw_ini = *std::move(ini),
                      .api_client_id = client.id,
                      .created_at = created_at};
}

std::expected<TunnelConfig, std::string> api_create_tunnel(
    const ApiFrpClient& client, std::string name, const std::vector<ProxyLocalMapping>& mappings,
    const StoreTunnel& store) {
  auto tunnel =
      compose_api_tunnel(client, std::move(name), mappings, random_uuid_v4(), utc_now_millis());
  if (!tunnel) return tunnel;
  // The record is lent to `store` as const and returned afterwards, so the caller gets the same id
  // and creation time that were handed over.
  if (auto stored = store(*tunnel); !stored) return std::unexpected(std::move(stored.error()));
  return tunnel;
}

std::uint64_t utc_now_millis() {
  // Since C++20 system_clock counts from the Unix epoch without leap seconds, whatever the local
  // time zone.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace veltrun
