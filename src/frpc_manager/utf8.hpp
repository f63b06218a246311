#pragma once
// UTF-8 checks for text that comes from outside: frpc's output and file-system paths.
#include <string>
#include <string_view>

namespace veltrun {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed part replaced by U+FFFD: one replacement for each maximal
// prefix of a sequence that cannot be completed, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veltrun
