#pragma once
// A cloud client record plus the user's local port mappings, turned into frpc ini text, the
// proxy list of the tunnel list and a new stored tunnel.
//
// A proxy takes part when its `status` is 1 and a mapping has its `id` and a non-zero
// `localPort`; the first such mapping in list order is used. Proxies take part in the order
// of the client's `proxies`; everything else is ignored without notice.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace veltrun {

// The proxy's first mapping with a non-zero local port, or null. Does not look at `status`.
const ProxyLocalMapping* find_proxy_mapping(const ApiProxyInfo& proxy,
                                            const std::vector<ProxyLocalMapping>& mappings);

// The proxy as the tunnel list shows it, made with its mapping; none without one. Does not
// look at `status`: its caller does.
std::optional<ProxyConfig> api_proxy_to_proxy_config(
    const ApiProxyInfo& proxy, const std::vector<ProxyLocalMapping>& mappings);

// The ProxyConfig of every proxy that takes part, in order.
std::vector<ProxyConfig> collect_api_proxy_configs(const std::vector<ApiProxyInfo>& proxies,
                                                   const std::vector<ProxyLocalMapping>& mappings);

// The ini text: "[common]" with server_addr, server_port, login_fail_exit = false and user,
// then per taking-part proxy an empty line and its section; lines joined by LF, none after the
// last. Values are written as they are, so one holding a CR or LF would add lines of its own:
// such a call is refused with "ini 配置的值不能含有换行符: <field>", naming the field as a path
// into the arguments (e.g. "client.proxies[1].name", "localMappings[0].localIp").
std::expected<std::string, std::string> build_api_client_ini(
    const ApiFrpClient& client, const std::vector<ProxyLocalMapping>& mappings);

// The new tunnel record with the given id and creation time (source "api", token and
// apiClientId always present). Fails only as build_api_client_ini does.
std::expected<TunnelConfig, std::string> compose_api_tunnel(
    const ApiFrpClient& client, std::string name, const std::vector<ProxyLocalMapping>& mappings,
    std::string id, std::uint64_t created_at);

// Stores one tunnel (the caller's add_tunnel under its lock); an error text stores nothing.
using StoreTunnel = std::function<std::expected<void, std::string>(const TunnelConfig&)>;

// The command's work: compose the tunnel with a new random UUID v4 and the current UTC time
// in milliseconds, hand it to `store` once, and answer the record stored. A refused
// composition never reaches `store`; `store`'s error is answered unchanged.
std::expected<TunnelConfig, std::string> api_create_tunnel(
    const ApiFrpClient& client, std::string name, const std::vector<ProxyLocalMapping>& mappings,
    const StoreTunnel& store);

// Milliseconds since the Unix epoch, UTC, the part below a millisecond cut off.
std::uint64_t utc_now_millis();

}  // namespace veltrun
