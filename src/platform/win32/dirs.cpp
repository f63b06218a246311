#include "platform/dirs.hpp"

#include <shlobj.h>
#include <windows.h>

#include <string>

#include "platform/os_error.hpp"
#include "platform/win32/temp_path.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace win32 {
namespace {

// Calls `get` (GetTempPathW's shape) with a buffer that grows until the answer fits; empty on
// failure.
std::wstring call_with_growing_buffer(GetTempPathFunction get) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = get(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);  // the answer is the size needed, its NUL included
  }
}

}  // namespace

GetTempPathFunction find_get_temp_path2() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<GetTempPathFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetTempPath2W")));
}

std::filesystem::path temp_dir_using(GetTempPathFunction get_temp_path2) {
  std::wstring dir;
  if (get_temp_path2 != nullptr) dir = call_with_growing_buffer(get_temp_path2);
  if (dir.empty()) dir = call_with_growing_buffer(GetTempPathW);
  // "C:\Users\u\AppData\Local\Temp\" -> "...\Temp", as a directory is named elsewhere; a root
  // ("C:\") keeps its separator.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return std::filesystem::path(dir);
}

}  // namespace win32

std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  // The buffer is the caller's to free whether the call succeeded or not.
  std::filesystem::path base = SUCCEEDED(result) ? std::filesystem::path(folder) : "";
  CoTaskMemFree(folder);
  if (FAILED(result)) return std::unexpected(os_error_text(static_cast<int>(result)));
  return base / win32::to_wide(identifier);
}

std::filesystem::path temp_dir() {
  static const win32::GetTempPathFunction get_temp_path2 = win32::find_get_temp_path2();
  return win32::temp_dir_using(get_temp_path2);
}

std::filesystem::path per_user_temp_dir(std::string_view name) {
  return temp_dir() / win32::to_wide(name);
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(last_os_error_text());
    // A full buffer means the name was cut off (long paths): try again with more room.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace veltrun
