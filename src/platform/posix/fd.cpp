/*
 * Loops over short writes until a buffer is used up, and spells 64 bits as a name suffix.
 */
#include "platform/posix/fd.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace veltrun::posix {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (n == 0) return std::unexpected(std::string(kWriteZeroText));
    // After a write of 4 bytes out of 10, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string random_hex_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // The process id goes into the upper half, so two processes reading the same clock value still
    // differ.
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (auto& c : text) {
    // Lowest four bits first: 0x1f gives "f1" and fourteen zeros.
    c = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return text;
}

}  // namespace veltrun::posix
