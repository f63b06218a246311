#pragma once
// The readers a C++ developer would otherwise pick for tunnels.json, each filling the same
// structs as ours from the same text: RapidJSON's SAX reader and simdjson's on-demand API.
// They check what they read (kinds, u32 range, UTF-8) but not the record rules ours adds
// (required fields, duplicates, the error wording), so they mark the floor, not a rival.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace veltrun::bench {

std::expected<std::vector<TunnelConfig>, std::string> read_with_rapidjson(std::string_view text);

// simdjson reads up to this many bytes past the end of its input: `text` must have room for
// them (capacity), as simdjson::padded_string::load hands over a file.
inline constexpr std::size_t simdjson_padding = 64;
std::expected<std::vector<TunnelConfig>, std::string> read_with_simdjson(const std::string& text);

}  // namespace veltrun::bench
