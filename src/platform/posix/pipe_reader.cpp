#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace veltrun {

void PipeReader::close() {
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (is_open()) ::close(static_cast<int>(std::exchange(native_, invalid)));
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
  if (!is_open()) return std::unexpected(os_error_text(EBADF));
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(native_), buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

}  // namespace veltrun
