#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"

namespace veltrun {
namespace {

constexpr mode_t dir_mode = 0700;
constexpr mode_t file_mode = 0600;

int as_fd(std::intptr_t native) { return static_cast<int>(native); }

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// mkdir -p of the parents, then the directory itself owner-only. An existing one is fine here;
// the checks after opening decide whether we may use it.
std::expected<void, std::string> make_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), dir_mode) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT) return std::unexpected(last_os_error_text());
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (::mkdir(dir.c_str(), dir_mode) == 0 || errno == EEXIST) return {};
  return std::unexpected(last_os_error_text());
}

}  // namespace

std::expected<PrivateDir, std::string> PrivateDir::open_or_create(
    const std::filesystem::path& dir) {
  if (auto made = make_directory(dir); !made) return std::unexpected(made.error());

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
  if ((st.st_mode & 07777) != dir_mode && ::fchmod(fd.get(), dir_mode) != 0) {
    return std::unexpected(last_os_error_text());
  }
  return PrivateDir(dir, fd.release());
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
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, file_mode));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(file_name + " is a symbolic link");
    return std::unexpected(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(file_name + " is not a regular file");
  if (st.st_uid != ::geteuid()) return std::unexpected(file_name + " belongs to another user");
  if ((st.st_mode & 07777) != file_mode && ::fchmod(fd.get(), file_mode) != 0) {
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
