#pragma once
// The writers append their text in pieces of known greatest length: one capacity check and
// one terminator per piece, where std::string's appends take one of each per call. Internal to
// src/records.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace veltrun {

// Appends what write(at) writes from `at` on, at most `most` bytes; write returns the end of
// what it wrote.
template <class Write>
void append_piece(std::string& out, std::size_t most, Write&& write) {
  const std::size_t used = out.size();
  out.resize_and_overwrite(used + most, [&](char* text, std::size_t) {
    return static_cast<std::size_t>(write(text + used) - text);
  });
}

inline char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace veltrun
