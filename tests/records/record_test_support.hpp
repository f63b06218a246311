#pragma once
// Small helpers shared by the record tests: error texts with their position split off, and
// JSON objects built member by member.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::test {

// "message at line L column C" -> "message"; fails the test when a text error has no position.
inline std::string without_position(const std::string& error) {
  const auto at = error.rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << "text error without a position: " << error;
  return at == std::string::npos ? error : error.substr(0, at);
}

// A JSON object written member by member, in the given order. A member whose value is
// `absent` is left out; this lets one table vary one member of a valid record.
inline constexpr std::string_view absent =
    "\x01"
    "absent";
using Members = std::vector<std::pair<std::string_view, std::string_view>>;

inline std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (value == absent) continue;
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += value;
  }
  return out + "}";
}

// `base` with the member `key` given `value` (or left out when value is `absent`).
inline std::string object_with(Members base, std::string_view key, std::string_view value) {
  bool found = false;
  for (auto& member : base) {
    if (member.first == key) {
      member.second = value;
      found = true;
    }
  }
  if (!found) base.emplace_back(key, value);
  return object(base);
}

}  // namespace veltrun::test
