/*
 * Converts between UTF-8 and UTF-16 in two system calls each way: one without a buffer to measure,
 * one to fill a string of that size.
 */
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <climits>

namespace veltrun::win32 {

std::wstring to_wide(std::string_view utf8) {
  // The system call treats a length of 0 as an error.
  if (utf8.empty()) return {};
  // The system calls count in int; nothing of ours comes near 2 GiB.
  const int length = static_cast<int>(utf8.size() > INT_MAX ? INT_MAX : utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size() > INT_MAX ? INT_MAX : wide.size());
  // The explicit length keeps a NUL out of the count: one U+20AC unit needs 3 bytes.
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

}  // namespace veltrun::win32
