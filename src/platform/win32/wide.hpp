#pragma once
// UTF-8 (ours) to UTF-16 (Windows') and back, at every call into the system. A malformed
// sequence on either side becomes U+FFFD rather than an error: these texts are names and
// messages, and a replacement character shows the user more than a failure would.
#include <string>
#include <string_view>

namespace veltrun::win32 {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace veltrun::win32
