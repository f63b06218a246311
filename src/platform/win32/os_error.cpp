#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace veltrun {

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // IGNORE_INSERTS: a message with "%1" in it is shown as it stands, never formatted.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length != 0 && buffer != nullptr) {
    message = win32::to_utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

}  // namespace veltrun
