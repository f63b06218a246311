#include "records/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace veltrun {
namespace {

// Length of a well-formed sequence starting at `at`, or 0 when none starts there. `*valid_prefix`
// gets how many bytes belong to the longest prefix that could still have been well-formed.
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t* valid_prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) {
    *valid_prefix = 1;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *valid_prefix = 0;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length && at + i < s.size(); ++i) {
    const unsigned char b = byte(at + i);
    const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
  }
  *valid_prefix = i;
  return i == length ? length : 0;
}

bool all_ascii(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  std::size_t prefix = 0;
  return sequence_length(bytes, at, &prefix);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Output lines are nearly always ASCII: skip it eight bytes at a time.
    while (i + 8 <= n && all_ascii(bytes.data() + i)) i += 8;
    if (i == n) break;
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes, i, &prefix);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t prefix = 0;
    const std::size_t length = sequence_length(bytes, i, &prefix);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += prefix == 0 ? 1 : prefix;
    }
  }
  return out;
}

}  // namespace veltrun
