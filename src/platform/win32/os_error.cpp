#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

// The message of `code` from `module`'s table (when given), else the system's.
std::string message_of(HMODULE module, DWORD code) {
  wchar_t* buffer = nullptr;
  // IGNORE_INSERTS: a message with "%1" in it is shown as it stands, never formatted.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = win32::to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "Unknown error" : message;
}

}  // namespace

std::string os_error_text(int code) {
  return message_of(nullptr, static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

std::string win32::module_error_text(void* module, unsigned long code) {
  return message_of(static_cast<HMODULE>(module), code) + " (os error " + std::to_string(code) +
         ")";
}

}  // namespace veltrun
