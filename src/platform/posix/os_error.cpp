#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace veltrun {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns its message, which may or may not live in our buffer.
  std::string message = strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace veltrun
