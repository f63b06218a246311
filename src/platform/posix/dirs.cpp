/*
 * Works out directory paths from the environment, the password database and /proc. Variables are
 * read through non_empty_env, so an empty one counts as unset and the next source is tried:
 * app_data_dir falls back to home_dir, per_user_temp_dir to temp_dir. Nothing is cached, so each
 * call sees the environment as it is then.
 */
#include "platform/dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.hpp"

namespace veltrun {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = non_empty_env("HOME")) return std::filesystem::path(*home);

  // sysconf gives -1 when it has no size to suggest; 16384 is the start then.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. From 16384 the buffer doubles at most six times, to
    // 1048576; a further ERANGE ends as nullopt.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is no error code: the call returns 0 and leaves `found` null.
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into `buffer`, so the path must copy it before returning.
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  if (auto xdg = non_empty_env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return std::unexpected(std::string("no home directory found for the current user"));
  }
  return base / std::string(identifier);
}

std::filesystem::path temp_dir() {
  // An empty TMPDIR would make every temporary path relative to the current directory.
  if (auto tmpdir = non_empty_env("TMPDIR")) return std::filesystem::path(*tmpdir);
  return "/tmp";
}

std::filesystem::path per_user_temp_dir(std::string_view name) {
  if (auto runtime = non_empty_env("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/') {
    struct stat info {};
    // A variable inherited from another user's session fails the owner test, and the temporary
    // directory serves instead.
    if (::stat(runtime->c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      return std::filesystem::path(*runtime) / std::string(name);
    }
  }
  return temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()));
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(last_os_error_text());
    // readlink cuts silently and adds no terminator, so a length equal to the buffer's may be
    // incomplete: 4096 of 4096 is read again with 8192.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
          .parent_path();
    }
    buffer.resize(buffer.size() * 2);  // possibly cut off: try again with more room
  }
}

}  // namespace veltrun
