#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"

namespace veltrun {
namespace {

constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kTempDigits = 16;  // random_hex_suffix()

std::filesystem::path directory_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

// ".<file name>.", the start of every temporary name beside `target`.
std::string temp_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempDigits + kTempEnd.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kTempEnd)) return false;
  return name.substr(prefix.size(), kTempDigits).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

struct TempFile {
  posix::UniqueFd fd;
  posix::UniqueFd lock;  // holds the flock until the rename is done
  std::filesystem::path path;
};

// A hidden sibling of `target` that nobody else uses: created with O_EXCL, retried on a clash.
// It stays locked (flock) while `lock` is open, so the sweep of leftovers leaves it alone; one
// that a sweep took away before the lock held is given up for a fresh one. Where the file
// system has no locks the sweep cannot lock it either, and leaves it too.
std::expected<TempFile, std::string> create_temp_beside(const std::filesystem::path& target,
                                                        mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp =
        directory_of(target) /
        (temp_prefix(target) + posix::random_hex_suffix() + std::string(kTempEnd));
    posix::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0) {
      if (errno != EEXIST || attempt >= 16) return std::unexpected(last_os_error_text());
      continue;
    }
    (void)::flock(fd.get(), LOCK_EX);
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_nlink == 0 && attempt < 16) continue;
    // The lock belongs to the open file, which this second descriptor keeps after `fd` closes.
    posix::UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (lock.get() < 0) {
      const std::string error = last_os_error_text();
      ::unlink(temp.c_str());
      return std::unexpected(error);
    }
    return TempFile{std::move(fd), std::move(lock), std::move(temp)};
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
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened, and some file systems cannot sync a directory.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool file_metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error_text());
  posix::UniqueFd closer(fd);

  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    content.reserve(static_cast<std::size_t>(info.st_size));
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
  struct stat old_info {};
  const bool had_file = ::stat(path.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);

  auto temp = create_temp_beside(path, 0666);
  if (!temp) return std::unexpected(temp.error());
  const int fd = temp->fd.get();
  const std::filesystem::path& temp_path = temp->path;

  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(temp_path.c_str());
    return std::unexpected(std::move(text));
  };

  if (had_file && ::fchmod(fd, old_info.st_mode & 07777) != 0) return fail(last_os_error_text());
  if (auto written = posix::write_all(fd, content); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(last_os_error_text());
  if (::close(temp->fd.release()) != 0) return fail(last_os_error_text());
  if (::rename(temp_path.c_str(), path.c_str()) != 0) return fail(last_os_error_text());
  sync_directory_of(path);
  return {};  // the lock goes now, with nothing left to guard
}

void remove_leftover_temp_files(const std::filesystem::path& path) {
  DIR* dir = ::opendir(directory_of(path).c_str());
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir);
  const std::string prefix = temp_prefix(path);
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temp_name(entry->d_name, prefix)) continue;
    posix::UniqueFd fd(
        ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // A save that still runs holds the lock.
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Its save may have renamed it to the data file meanwhile: only the name that still
    // leads to the locked file goes.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) != 0 ||
        ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::expected<void, std::string> create_directory_tree(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(os_error_text(error.value()));
  return {};
}

}  // namespace veltrun
