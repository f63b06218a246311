#include "platform/private_dir.hpp"

#include <windows.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/owner_only.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

using win32::OwnerOnly;
using win32::UniqueHandle;

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

constexpr DWORD kDirectoryInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Parents as usual, then the directory itself owner-only. An existing one is fine here; the
// checks after opening decide whether we may use it.
std::expected<void, std::string> make_directory(const std::filesystem::path& dir,
                                                OwnerOnly& access) {
  if (CreateDirectoryW(dir.c_str(), access.attributes())) return {};
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return {};
  if (error != ERROR_PATH_NOT_FOUND) return std::unexpected(os_error_text(static_cast<int>(error)));
  if (auto parents = create_directory_tree(dir.parent_path()); !parents) return parents;
  if (CreateDirectoryW(dir.c_str(), access.attributes())) return {};
  error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return {};
  return std::unexpected(os_error_text(static_cast<int>(error)));
}

std::string display(const std::filesystem::path& path) { return win32::to_utf8(path.wstring()); }

}  // namespace

std::expected<PrivateDir, std::string> PrivateDir::open_or_create(
    const std::filesystem::path& dir) {
  auto access = OwnerOnly::make(kDirectoryInheritance);
  if (!access) return std::unexpected(access.error());
  if (auto made = make_directory(dir, *access); !made) return std::unexpected(made.error());

  // Held open without FILE_SHARE_DELETE for as long as we use it, so it cannot be renamed,
  // removed or swapped for another after the checks. The link itself is opened, not what it
  // leads to.
  UniqueHandle handle(CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL | WRITE_DAC,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle.valid()) return std::unexpected(last_os_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) {
    return std::unexpected(last_os_error_text());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(display(dir) + " is a symbolic link or junction");
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::unexpected(os_error_text(ERROR_DIRECTORY));
  }
  // A directory made earlier, or by somebody else, may let others in: narrow it.
  if (auto applied = access->apply(handle.get()); !applied) return std::unexpected(applied.error());
  return PrivateDir(dir, reinterpret_cast<std::intptr_t>(handle.release()));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, invalid)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (native_ != invalid) CloseHandle(as_handle(native_));
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, invalid);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (native_ != invalid) CloseHandle(as_handle(native_));
}

std::expected<std::filesystem::path, std::string> PrivateDir::write_file(
    std::string_view name, std::string_view content) const {
  if (!is_plain_file_name(name)) return std::unexpected(os_error_text(ERROR_INVALID_NAME));
  const std::filesystem::path file_path = path_ / win32::to_wide(name);
  const std::string file_name(name);

  auto access = OwnerOnly::make(0);
  if (!access) return std::unexpected(access.error());
  // OPEN_ALWAYS, not CREATE_ALWAYS: a file we must refuse is left as it is. A link is opened
  // as itself, so it is seen and refused rather than followed.
  UniqueHandle file(CreateFileW(file_path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC,
                                FILE_SHARE_READ, access->attributes(), OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::unexpected(last_os_error_text());
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  // A device (NUL.ini opens the NUL device) has no such information or is no disk file.
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info)) {
    return std::unexpected(file_name + " is not a regular file");
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return std::unexpected(file_name + " is a symbolic link");
  }
  if (!created) {
    if (auto applied = access->apply(file.get()); !applied) return std::unexpected(applied.error());
  }

  // From here on the file is ours and being rewritten: a write that fails part-way removes it,
  // so no cut-off ini text (with half a token, say) is left for anybody to start.
  auto discard = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
    win32::delete_on_close(file.get());
    return std::unexpected(std::move(text));
  };
  FILE_END_OF_FILE_INFO empty{};
  if (!SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &empty, sizeof empty)) {
    return discard(last_os_error_text());
  }
  if (auto written = win32::write_all(file.get(), content); !written) {
    return discard(written.error());
  }
  if (!CloseHandle(file.release())) return std::unexpected(last_os_error_text());
  return file_path;
}

}  // namespace veltrun
