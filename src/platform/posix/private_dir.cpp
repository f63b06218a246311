#include "platform/private_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"

namespace veltrun {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

int as_fd(std::intptr_t native) { return static_cast<int>(native); }

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// mkdir -p of the parents, then the directory itself owner-only. An existing one is fine here;
// the checks after opening decide whether we may use it.
std::expected<void, std::string> make_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), kDirMode) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return std::unexpected(last_os_error_text());
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (::mkdir(dir.c_str(), kDirMode) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error_text());
}

// Opens `dir` without following a link and makes sure it is a directory of ours, owner-only.
std::expected<posix::UniqueFd, std::string> open_own_directory(const std::filesystem::path& dir) {
  posix::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int open_errno = errno;
    // Linux answers ENOTDIR rather than ELOOP when O_DIRECTORY meets a link.
    struct stat link {};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return std::unexpected(dir.string() + " is a symbolic link");
    }
    return std::unexpected(os_error_text(open_errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != kDirMode && ::fchmod(fd.get(), kDirMode) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return fd;
}

std::filesystem::path parent_of(const std::filesystem::path& dir) {
  return dir.has_parent_path() ? dir.parent_path() : std::filesystem::path(".");
}

// In a directory where others may create names (a shared temporary directory), whatever
// stands at our name may have been put there to keep us out.
bool others_may_create_beside(const std::filesystem::path& dir) {
  struct stat parent {};
  return ::stat(parent_of(dir).c_str(), &parent) == 0 &&
         (parent.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// `dir`'s name, "-" and six letters or digits: the names mkdtemp gives.
bool is_stand_in_name(std::string_view name, std::string_view dir_name) {
  constexpr std::size_t random_part = 6;
  if (name.size() != dir_name.size() + 1 + random_part || !name.starts_with(dir_name) ||
      name[dir_name.size()] != '-') {
    return false;
  }
  return std::ranges::all_of(name.substr(dir_name.size() + 1), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

struct OpenedDir {
  std::filesystem::path path;
  posix::UniqueFd fd;
};

// A directory of ours beside `dir` in place of it: one made earlier (by this run or an earlier
// one), else a new one, whose random name mkdtemp makes afresh so nobody can take it first.
std::expected<OpenedDir, std::string> open_stand_in(const std::filesystem::path& dir) {
  const std::filesystem::path parent = parent_of(dir);
  const std::string dir_name = dir.filename().string();
  if (DIR* listing = ::opendir(parent.c_str())) {
    std::optional<OpenedDir> found;
    while (const dirent* entry = ::readdir(listing)) {
      if (!is_stand_in_name(entry->d_name, dir_name)) continue;
      // Another user's, or a link, of that name is passed over like any other stranger.
      const std::filesystem::path candidate = parent / entry->d_name;
      if (auto fd = open_own_directory(candidate)) {
        found.emplace(OpenedDir{candidate, std::move(*fd)});
        break;
      }
    }
    ::closedir(listing);
    if (found) return std::move(*found);
  }
  std::string made = dir.string() + "-XXXXXX";
  if (::mkdtemp(made.data()) == nullptr) return std::unexpected(last_os_error_text());
  auto fd = open_own_directory(made);
  if (!fd) return std::unexpected(fd.error());
  return OpenedDir{std::move(made), std::move(*fd)};
}

}  // namespace

std::expected<PrivateDir, std::string> PrivateDir::open_or_create(
    const std::filesystem::path& dir) {
  if (auto made = make_directory(dir); !made) return std::unexpected(made.error());
  auto fd = open_own_directory(dir);
  if (fd) return PrivateDir(dir, fd->release());
  if (!others_may_create_beside(dir)) return std::unexpected(fd.error());
  auto stand_in = open_stand_in(dir);
  // Should that fail too, why `dir` itself was refused says more.
  if (!stand_in) return std::unexpected(fd.error());
  return PrivateDir(std::move(stand_in->path), stand_in->fd.release());
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, invalid)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (native_ != invalid) ::close(as_fd(native_));
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, invalid);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (native_ != invalid) ::close(as_fd(native_));
}

std::expected<std::filesystem::path, std::string> PrivateDir::write_file(
    std::string_view name, std::string_view content) const {
  if (!is_plain_file_name(name)) return std::unexpected(os_error_text(EINVAL));
  const std::string file_name(name);

  // Not O_TRUNC: a file we must refuse is left as it is. O_NONBLOCK keeps a FIFO from
  // blocking the open; it changes nothing for a regular file.
  posix::UniqueFd fd(::openat(as_fd(native_), file_name.c_str(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(file_name + " is a symbolic link");
    return std::unexpected(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(file_name + " is not a regular file");
  if (st.st_uid != ::geteuid()) return std::unexpected(file_name + " belongs to another user");
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0) {
    return std::unexpected(last_os_error_text());
  }

  // From here on the file is ours and being rewritten: a write that fails part-way removes it,
  // so no cut-off ini text (with half a token, say) is left for anybody to start.
  auto discard = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    ::unlinkat(as_fd(native_), file_name.c_str(), 0);
    return std::unexpected(std::move(text));
  };
  if (::ftruncate(fd.get(), 0) != 0) return discard(last_os_error_text());
  if (auto written = posix::write_all(fd.get(), content); !written) return discard(written.error());
  if (::close(fd.release()) != 0 && errno != EINTR) return discard(last_os_error_text());
  return path_ / file_name;
}

}  // namespace veltrun
