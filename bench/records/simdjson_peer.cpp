/*
 * Parses a JSON array of tunnels with simdjson's On-Demand API, walking each object once and
 * dispatching on its keys. Values are converted as they are met, and a wrong type or malformed
 * input throws simdjson_error from whichever helper meets it. read_with_simdjson catches that at
 * the top and turns it into an error text, dropping the tunnels read so far.
 */
#include <cstdint>
#include <limits>

#include <simdjson.h>

#include "peers.hpp"

namespace veltrun::bench {
namespace {

// Keeps the constant callers can use for padding equal to the one the library requires.
static_assert(simdjson_padding == simdjson::SIMDJSON_PADDING);

using simdjson::ondemand::object;
using simdjson::ondemand::value;

// simdjson has no 32-bit getter in use here, so the value is read wide and checked: 4294967295
// passes, 4294967296 throws instead of wrapping to 0.
std::uint32_t read_u32(value v) {
  const std::uint64_t wide = v.get_uint64();
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    throw simdjson::simdjson_error(simdjson::NUMBER_OUT_OF_RANGE);
  }
  return static_cast<std::uint32_t>(wide);
}

std::optional<std::uint32_t> read_optional_u32(value v) {
  if (v.is_null()) return std::nullopt;
  return read_u32(v);
}

std::optional<std::string> read_optional_string(value v) {
  if (v.is_null()) return std::nullopt;
  return std::string(std::string_view(v.get_string()));
}

// Fields may come in any order. Unknown keys are skipped, and an absent key leaves the member at
// its default.
ProxyConfig read_proxy(object fields) {
  ProxyConfig p;
  for (auto field : fields) {
    const std::string_view key = field.unescaped_key();
    value v = field.value();
    if (key == "name") {
      // The view points into the parser's own memory; assigning it to the string makes the copy
      // that outlives the parse.
      p.name = std::string_view(v.get_string());
    } else if (key == "type") {
      p.type = std::string_view(v.get_string());
    } else if (key == "localIp") {
      p.local_ip = std::string_view(v.get_string());
    } else if (key == "localPort") {
      p.local_port = read_u32(v);
    } else if (key == "remotePort") {
      p.remote_port = read_optional_u32(v);
    } else if (key == "customDomain") {
      p.custom_domain = read_optional_string(v);
    }
  }
  return p;
}

TunnelConfig read_tunnel(object fields) {
  TunnelConfig t;
  for (auto field : fields) {
    const std::string_view key = field.unescaped_key();
    value v = field.value();
    if (key == "id") {
      t.id = std::string_view(v.get_string());
    } else if (key == "name") {
      t.name = std::string_view(v.get_string());
    } else if (key == "source") {
      t.source = std::string_view(v.get_string());
    } else if (key == "serverAddr") {
      t.server_addr = std::string_view(v.get_string());
    } else if (key == "serverPort") {
      t.server_port = read_u32(v);
    } else if (key == "token") {
      t.token = read_optional_string(v);
    } else if (key == "proxies") {
      // Elements are read in place, since On-Demand values must be consumed before the iteration
      // moves on.
      for (auto proxy : v.get_array()) t.proxies.push_back(read_proxy(proxy.get_object()));
    } else if (key == "rawIni") {
      t.raw_ini = std::string_view(v.get_string());
    } else if (key == "apiClientId") {
      t.api_client_id = read_optional_u32(v);
    } else if (key == "createdAt") {
      t.created_at = v.get_uint64();
    }
  }
  return t;
}

}  // namespace

std::expected<std::vector<TunnelConfig>, std::string> read_with_simdjson(const std::string& text) {
  // One parser for the whole run, as a program reading its files again would keep it.
  static simdjson::ondemand::parser parser;
  try {
    std::vector<TunnelConfig> tunnels;
    // The capacity tells simdjson how far it may read past the text. Callers must reserve at least
    // size plus simdjson_padding bytes, or this yields an error. The parser is shared, so calls
    // must not overlap.
    auto document = parser.iterate(text.data(), text.size(), text.capacity());
    for (auto tunnel : document.get_array()) tunnels.push_back(read_tunnel(tunnel.get_object()));
    return tunnels;
  } catch (const simdjson::simdjson_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace veltrun::bench
