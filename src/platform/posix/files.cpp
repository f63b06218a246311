#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"

namespace veltrun {
namespace {

// A hidden sibling of `target` that nobody else uses: created with O_EXCL, retried on a clash.
std::expected<std::pair<int, std::filesystem::path>, std::string> create_temp_beside(
    const std::filesystem::path& target, mode_t mode) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp =
        dir / ("." + target.filename().string() + "." + posix::random_hex_suffix() + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    if (errno != EEXIST || attempt >= 16) return std::unexpected(last_os_error_text());
  }
}

// An in-place write would open the file for writing; refuse what that open would refuse, so
// a read-only file or a directory in its place is not silently replaced by the rename.
std::expected<void, std::string> check_writable_if_present(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == ENOENT) return {};
  return std::unexpected(last_os_error_text());
}

void sync_directory_of(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened, and some file systems cannot sync a directory.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool file_metadata_readable(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error_text());
  posix::UniqueFd closer(fd);

  std::string content;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view content) {
  if (auto writable = check_writable_if_present(path); !writable) return writable;

  // A replaced file keeps its permission bits; a new one gets the usual 0666 less the umask.
  struct stat old_info{};
  const bool had_file = ::stat(path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);

  auto temp = create_temp_beside(path, 0666);
  if (!temp) return std::unexpected(temp.error());
  auto [fd, temp_path] = std::move(*temp);
  posix::UniqueFd closer(fd);

  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(text));
  };

  if (had_file && ::fchmod(fd, old_info.st_mode & 07777) != 0) return fail(last_os_error_text());
  if (auto written = posix::write_all(fd, content); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(last_os_error_text());
  if (::close(closer.release()) != 0) return fail(last_os_error_text());
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail(last_os_error_text());
  sync_directory_of(path);
  return {};
}

std::expected<void, std::string> create_directory_tree(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return {};
}

}  // namespace veltrun
