/*
 * Answers a request path from the embedded asset set by normalising it, trying a fixed list of
 * candidate paths and labelling the first hit with a content type. The steps in serve_asset depend
 * on their order: the trailing slash goes before decoding and the leading one after it.
 */
#include "assets/serve_asset.hpp"

#include <array>
#include <utility>

namespace veltrun {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Zero is a valid digit value, so a negative number marks a character that is not a hex digit.
  return -1;
}

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The size is written out and must match the rows. With too few rows the rest would be empty
// pairs, and a name ending in a dot would match one and get an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kContentTypes{{
    {"html", "text/html"},       {"htm", "text/html"},     {"js", "text/javascript"},
    {"mjs", "text/javascript"},  {"css", "text/css"},      {"json", "application/json"},
    {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
    {"webp", "image/webp"},      {"ico", "image/x-icon"},  {"woff", "font/woff"},
    {"woff2", "font/woff2"},     {"ttf", "font/ttf"},      {"wasm", "application/wasm"},
    {"txt", "text/plain"},
}};

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure both digits exist, so a cut-off "%4" at the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes the whole escape, so decoded output is not
        // decoded again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
  // name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kContentTypes) {
      if (iequals(extension, known)) return type;
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/docs/" is looked up as "/docs", "/docs.html" and "/docs/index.html" before the host page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) {
      // The type follows the candidate found, not the request: "/about" served from "/about.html"
      // is text/html, and so is an unknown "/x.js" that falls back to the host page.
      return ServedAsset{std::move(*bytes), std::string(content_type_for(candidate))};
    }
  }
  return std::nullopt;
}

}  // namespace veltrun
