/*
 * Splits an absolute URL into scheme, host, optional port and path, and joins them again. Parsing
 * goes from left to right and returns an error text at the first part that does not fit. Scheme
 * and host are lower-cased, while path, query and fragment stay together, unexamined, in the path
 * field.
 */
#include "app-config/url.hpp"

#include <algorithm>
#include <iterator>

namespace veltrun {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
    return std::unexpected(std::string("relative URL without a base"));
  }
  Url url;
  for (const char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string("relative URL without a base"));
    }
    url.scheme += lower(c);
  }

  std::string_view rest = text.substr(colon + 3);
  const std::size_t path_start = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, path_start);
  url.path = path_start == std::string_view::npos ? "/" : std::string(rest.substr(path_start));
  if (url.path[0] != '/') url.path.insert(0, "/");

  std::string_view host = authority;
  // A ']' after the last colon means that the colon is inside a bracketed IPv6 address: "[::1]"
  // has no port, "[::1]:80" has port 80.
  if (const std::size_t port_colon = authority.rfind(':');
      port_colon != std::string_view::npos && authority.find(']', port_colon) == authority.npos) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    // "host:" is accepted and leaves the port unset.
    if (!port.empty()) {
      unsigned value = 0;
      for (const char c : port) {
        if (!is_digit(c)) return std::unexpected(std::string("invalid port number"));
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value never passes 655359 and cannot wrap, however long the
        // port text is.
        if (value > 65535) return std::unexpected(std::string("invalid port number"));
      }
      url.port = static_cast<std::uint16_t>(value);
    }
  }
  if (host.empty()) return std::unexpected(std::string("empty host"));
  if (std::any_of(host.begin(), host.end(), [](char c) {
        return c == ' ' || c == '@' || c == '\\' || c == '%' ||
               static_cast<unsigned char>(c) < 0x20;
      })) {
    return std::unexpected(std::string("invalid domain character"));
  }
  std::transform(host.begin(), host.end(), std::back_inserter(url.host), lower);
  return url;
}

std::string to_string(const Url& url) {
  std::string text = url.scheme + "://" + url.host;
  // A port given in the text is printed even when it is the scheme's default.
  if (url.port) text += ":" + std::to_string(*url.port);
  return text + url.path;
}

}  // namespace veltrun
