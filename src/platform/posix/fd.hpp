#pragma once
// What the POSIX pieces of the platform layer share about file descriptors: ownership that
// closes on every early return, the write loop that survives short writes and EINTR, and the
// random part of a temporary file's name.
#include <unistd.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace veltrun::posix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Writes all of `bytes`. A write that stops accepting bytes fails with kWriteZeroText, any
// other failure with the system's error text.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Sixteen random hex digits. Only uniqueness matters (callers create with O_EXCL and retry or
// fail on a clash), so a fallback stands in when the system has no randomness to give.
std::string random_hex_suffix();

}  // namespace veltrun::posix
