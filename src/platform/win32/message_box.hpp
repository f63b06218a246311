#pragma once
// The message box of show_error_message_box with the call into the system open to tests, which
// cannot click a real box away.
#include <windows.h>

#include <string_view>

namespace veltrun::win32 {

using MessageBoxFunction = int(WINAPI*)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Calls `show` as show_error_message_box calls MessageBoxW: no owner, UTF-16 texts, an OK
// button and the error icon.
void show_error_message_box_using(MessageBoxFunction show, std::string_view title,
                                  std::string_view text);

}  // namespace veltrun::win32
