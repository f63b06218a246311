#include "platform/files.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/win32/handle.hpp"

namespace veltrun {
namespace {

using win32::UniqueHandle;

constexpr std::wstring_view kTempEnd = L".tmp";
constexpr std::size_t kTempDigits = 16;
// The attributes a replaced file keeps. Read-only is not among them: such a file is refused.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::filesystem::path directory_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : ".";
}

std::wstring temp_prefix(const std::filesystem::path& target) {
  return L"." + target.filename().wstring() + L".";
}

bool is_temp_name(std::wstring_view name, std::wstring_view prefix) {
  if (name.size() != prefix.size() + kTempDigits + kTempEnd.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kTempEnd)) return false;
  return name.substr(prefix.size(), kTempDigits).find_first_not_of(L"0123456789abcdef") ==
         std::wstring_view::npos;
}

std::wstring random_hex_suffix() {
  std::array<std::uint8_t, kTempDigits / 2> bytes{};
  fill_random_bytes(bytes);
  std::wstring hex;
  for (const std::uint8_t byte : bytes) {
    hex += L"0123456789abcdef"[byte >> 4];
    hex += L"0123456789abcdef"[byte & 0xF];
  }
  return hex;
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// An in-place write would open the file for writing; refuse what that would refuse, since the
// rename replaces a read-only file (Wine) and the checks must not depend on it. The answer
// is the attributes the new content keeps (none for a file not there yet).
std::expected<DWORD, std::string> check_writable_if_present(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return 0;
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    return std::unexpected(os_error_text(ERROR_ACCESS_DENIED));
  }
  UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.valid()) {
    const DWORD error = GetLastError();
    if (is_missing(error)) return 0;
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }
  return attributes & kKeptAttributes;
}

// A hidden sibling of `target` that nobody else uses (CREATE_NEW, retried on a clash), held
// open without FILE_SHARE_DELETE so that the sweep of leftovers cannot take it. DELETE access
// lets the handle itself rename the file.
std::expected<std::pair<UniqueHandle, std::filesystem::path>, std::string> create_temp_beside(
    const std::filesystem::path& target, DWORD attributes) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp =
        directory_of(target) / (temp_prefix(target) + random_hex_suffix() + std::wstring(kTempEnd));
    UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes,
                                  nullptr));
    if (file.valid()) return std::pair{std::move(file), std::move(temp)};
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 16) {
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
  }
}

// Renames the file open as `file` over `target`. Through the handle, not MoveFileExW: that
// opens the file again for deletion, which needs the handle closed first, and in that moment
// a sweep of another copy could take the file from under the save.
std::expected<void, std::string> rename_over(HANDLE file, const std::filesystem::path& target) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(target.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::unexpected(last_os_error_text());
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, its NUL included
  }
  const std::size_t name_bytes = full.size() * sizeof(wchar_t);
  // Byte storage aligned for the structure; FileName[1] leaves room for the closing NUL.
  std::vector<std::uint64_t> storage((sizeof(FILE_RENAME_INFO) + name_bytes) / 8 + 1);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  full.copy(info->FileName, full.size());
  if (!SetFileInformationByHandle(file, FileRenameInfo, info,
                                  static_cast<DWORD>(storage.size() * 8))) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace

bool file_metadata_readable(const std::filesystem::path& path) {
  // Opened rather than asked by name, so that a link is followed to what it names.
  UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return file.valid() && GetFileInformationByHandle(file.get(), &info);
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::unexpected(last_os_error_text());

  std::string content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      return std::unexpected(last_os_error_text());
    }
    if (read == 0) return content;
    content.append(buffer, read);
  }
}

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& path,
                                                       std::string_view content) {
  auto attributes = check_writable_if_present(path);
  if (!attributes) return std::unexpected(attributes.error());
  auto temp = create_temp_beside(path, *attributes);
  if (!temp) return std::unexpected(temp.error());
  auto& [file, temp_path] = *temp;

  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    win32::delete_on_close(file.get());
    return std::unexpected(std::move(text));
  };
  if (auto written = win32::write_all(file.get(), content); !written) return fail(written.error());
  if (!FlushFileBuffers(file.get())) return fail(last_os_error_text());
  if (auto renamed = rename_over(file.get(), path); !renamed) return fail(renamed.error());
  // Best effort, as MOVEFILE_WRITE_THROUGH would: the rename has happened.
  (void)FlushFileBuffers(file.get());
  return {};  // the handle goes now, with nothing left to guard
}

void remove_leftover_temp_files(const std::filesystem::path& path) {
  const std::filesystem::path dir = directory_of(path);
  const std::wstring prefix = temp_prefix(path);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((dir / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!is_temp_name(found.cFileName, prefix)) continue;
    // Opened without sharing anything: this fails for a file a save still holds, and no save
    // can rename the file to the data file's name while it is open here. Deleting by name
    // instead could meet the data file itself, renamed into the temporary name's place.
    UniqueHandle leftover(CreateFileW((dir / found.cFileName).c_str(), DELETE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (leftover.valid()) win32::delete_on_close(leftover.get());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::expected<void, std::string> create_directory_tree(const std::filesystem::path& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && dir.has_parent_path() && dir.parent_path() != dir) {
    const std::filesystem::path parent = dir.parent_path();
    if (auto made = create_directory_tree(parent); !made) {
      // A file where a parent should be: the path is not found, as the system said first.
      const DWORD attributes = GetFileAttributesW(parent.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return made;
      }
      return std::unexpected(os_error_text(static_cast<int>(error)));
    }
    if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
    error = GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return std::unexpected(os_error_text(static_cast<int>(error)));
}

}  // namespace veltrun
