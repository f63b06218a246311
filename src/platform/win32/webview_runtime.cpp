/*
 * Tells from the registry whether the webview runtime is installed, and shows error message boxes
 * from UTF-8 text. The box is shown through a function pointer, for which show_error_message_box
 * passes MessageBoxW.
 */
#include "platform/webview_runtime.hpp"

#include <windows.h>

#include "platform/win32/message_box.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {

namespace win32 {

void show_error_message_box_using(MessageBoxFunction show, std::string_view title,
                                  std::string_view text) {
  // Named locals keep both buffers alive while the box is open.
  const std::wstring wide_title = to_wide(title);
  const std::wstring wide_text = to_wide(text);
  (void)show(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace win32

bool webview_runtime_installed() {
  // The runtime's client key of the updater, machine-wide then per-user, each in the 64-bit
  // and the 32-bit view of the registry.
  static const struct {
    HKEY root;
    const wchar_t* sub_key;
  } kKeys[] = {
      {HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
      {HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
       L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
      {HKEY_CURRENT_USER,
       L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
      {HKEY_CURRENT_USER,
       L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
       L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
  };
  for (const auto& key : kKeys) {
    HKEY opened = nullptr;
    // That the key opens is enough; no value in it is read. Any failure, whether a missing key or
    // denied access, just moves on to the next entry, and false means that none of them opened.
    if (RegOpenKeyExW(key.root, key.sub_key, 0, KEY_READ, &opened) == ERROR_SUCCESS) {
      RegCloseKey(opened);
      return true;
    }
  }
  return false;
}

void show_error_message_box(std::string_view title, std::string_view text) {
  win32::show_error_message_box_using(MessageBoxW, title, text);
}

}  // namespace veltrun
