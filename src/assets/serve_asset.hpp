#pragma once
// How the web view's requests for the application's own content are answered from the asset
// set. A pure function: it reads only the set, never the file system.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_set.hpp"

namespace veltrun {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;  // uncompressed
  std::string content_type;         // by the served file's extension
};

// `request_path` is the path of the request's URL (no query, no fragment), still
// percent-encoded. One trailing "/" is removed, escapes are decoded, one leading "/" is
// removed, and an empty path becomes "index.html". Then "/" + path, "/" + path + ".html",
// "/" + path + "/index.html" and "/index.html" are tried in turn; the first file found is
// served. Nothing only when the set has none of them (no host page).
std::optional<ServedAsset> serve_asset(const AssetSet& assets, std::string_view request_path);

// "%XX" (hex digits of either case) becomes the byte XX; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// The content type of a file by the extension of its last path segment: "text/html",
// "text/javascript", "text/css", a few more web types, else "application/octet-stream".
std::string_view content_type_for(std::string_view path);

}  // namespace veltrun
