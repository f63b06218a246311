#pragma once
// The checks and the one message the program needs before any window exists.
#include <string_view>

namespace veltrun {

// Whether the web engine that renders the front end is available.
//   Windows: the WebView2 runtime is installed when one of these keys opens with
//     RegOpenKeyExW(root, sub-key, 0, KEY_READ) — tried in this order, stopping at the first
//     that opens (it is closed again at once with RegCloseKey; no value is read, an empty key
//     counts; a key that exists but cannot be opened for reading counts as absent):
//       HKEY_LOCAL_MACHINE
//       \SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//       HKEY_LOCAL_MACHINE
//       \SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//       HKEY_CURRENT_USER
//       \SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//       HKEY_CURRENT_USER
//       \SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//   Linux: WebKitGTK is linked into the program, so it is always there.
bool webview_runtime_installed();

// Shows an error message and returns once the user has seen it. Both texts are UTF-8.
//   Windows: MessageBoxW(nullptr, text, title, MB_OK | MB_ICONERROR), modal until dismissed.
//   Linux: the title and the text on standard error (the platform layer has no GUI toolkit).
void show_error_message_box(std::string_view title, std::string_view text);

}  // namespace veltrun
