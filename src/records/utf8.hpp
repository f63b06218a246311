#pragma once
// UTF-8 checks for text that comes from outside: data files, JSON text, frpc's output and
// file-system paths.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrun {

// Length of the well-formed sequence starting at bytes[at] (1 for ASCII), or 0 when none
// starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: one replacement for each maximal
// prefix of a sequence that cannot be completed, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veltrun
