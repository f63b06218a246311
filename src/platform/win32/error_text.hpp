#pragma once
// os_error_text for codes whose messages live in a library's own message table rather than the
// system's: WinHTTP's 12xxx codes are described in winhttp.dll.
#include <string>

namespace veltrun::win32 {

// The message of `code` from `module`'s table, else the system's, then " (os error N)".
// `module` is an HMODULE; null means the system's table alone.
std::string module_error_text(void* module, unsigned long code);

}  // namespace veltrun::win32
