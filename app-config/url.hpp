#pragma once
// Absolute URLs of the form scheme "://" host [":" port] [path], as far as the configuration
// needs them (the development server address).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace veltrun {

struct Url {
  std::string scheme;  // lower case
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the text has none
  friend bool operator==(const Url&, const Url&) = default;
};

std::expected<Url, std::string> parse_url(std::string_view text);

std::string to_string(const Url& url);

}  // namespace veltrun
