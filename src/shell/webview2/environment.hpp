#pragma once
// The WebView2 environment: WebView2Loader.dll from the program's own directory, loaded at run
// time, creates it over the installed runtime (the program never names a runtime folder of its
// own). Creation is asynchronous; this waits for it with the calling thread's messages pumped,
// so it must run on the loop thread, in its single-threaded apartment.
#include <expected>
#include <string>

#include <windows.h>

#include <WebView2.h>

#include "shell/webview2/com_ptr.hpp"

namespace veltrun::shell::webview2 {

// `user_data_folder` holds the web view's profile (caches, storage).
std::expected<ComPtr<ICoreWebView2Environment>, std::string> create_environment(
    const std::wstring& user_data_folder);

// Runs the thread's messages until `done()` holds or WM_QUIT arrives (false then; the quit
// message is posted again for the loop that owns it).
template <typename Done>
bool pump_messages_until(Done done) {
  MSG message;
  while (!done()) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// A failed call's HRESULT in the program's os-error form where it carries a Windows error code,
// else in hexadecimal.
std::string hresult_text(HRESULT result);

}  // namespace veltrun::shell::webview2
