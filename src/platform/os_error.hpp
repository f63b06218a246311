#pragma once
// The display text of an operating-system error code, in the one form every module shows:
// the system's message, then " (os error N)".
#include <string>

namespace veltrun {

std::string os_error_text(int code);

// os_error_text of the calling thread's last failure: errno on POSIX, GetLastError() on
// Windows (whose texts are FormatMessageW's, from the system's message table).
std::string last_os_error_text();

}  // namespace veltrun
