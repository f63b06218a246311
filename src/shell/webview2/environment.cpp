/*
 * Loads the WebView2 loader at run time and turns its asynchronous environment creation into a
 * call that returns the result. The loader's entry point is given a completion handler, which
 * stores the outcome while the calling thread pumps messages until it is there. Failures at any
 * step come back as text, with hresult_text wording the HRESULTs.
 */
#include "shell/webview2/environment.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "platform/os_error.hpp"
#include "shell/webview2/com_handler.hpp"

namespace veltrun::shell::webview2 {

namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// The trailing separator stays, so a file name can be appended directly: C:\app\x.exe gives
// C:\app\.
std::wstring program_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path returns the full buffer size, so only a smaller length is complete;
    // otherwise the buffer doubles, 260 to 520 and on.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::expected<CreateEnvironment, std::string> load_loader() {
  // From the program's own directory only: the loader ships beside the program.
  std::wstring path = program_directory() + L"WebView2Loader.dll";
  HMODULE loader = LoadLibraryW(path.c_str());
  if (loader == nullptr) {
    return std::unexpected("cannot load WebView2Loader.dll: " + last_os_error_text());
  }
  // Never freed: the environment and every web view live on code of this library.
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return std::unexpected("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions: " +
                           last_os_error_text());
  }
  return create;
}

}  // namespace

// For example, 0x80070005 has the Win32 facility and is worded as error 5, while 0x80004005 does
// not and is printed in hexadecimal.
std::string hresult_text(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return os_error_text(HRESULT_CODE(result));
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(result));
  return std::string("HRESULT ") + hex;
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string> create_environment(
    const std::wstring& user_data_folder) {
  auto create = load_loader();
  if (!create) return std::unexpected(create.error());

  struct Outcome {
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Environment> environment;
  };
  // Shared with the handler, which may outlive this call when the wait ends early on WM_QUIT. The
  // optional stays empty until the handler has run, which tells a pending creation from a failed
  // one. The handler only borrows its environment argument, so it takes a reference of its own.
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [outcome](HRESULT result, ICoreWebView2Environment* environment) {
        *outcome = Outcome{result, ComPtr<ICoreWebView2Environment>::share(environment)};
        return S_OK;
      });
  HRESULT started = (*create)(nullptr, user_data_folder.c_str(), nullptr, handler.get());
  if (FAILED(started)) {
    return std::unexpected("cannot create the WebView2 environment: " + hresult_text(started));
  }
  // The completion is delivered through this thread's messages, so blocking without pumping them
  // would never end.
  if (!pump_messages_until([&] { return outcome->has_value(); })) {
    return std::unexpected("the program was asked to end while the WebView2 environment was "
                           "being created");
  }
  Outcome& done = **outcome;
  // A success code without an environment also counts as failure and is reported as E_FAIL, since
  // the code itself would name no error.
  if (FAILED(done.result) || !done.environment) {
    return std::unexpected("cannot create the WebView2 environment: " +
                           hresult_text(FAILED(done.result) ? done.result : E_FAIL));
  }
  // Moved out because `done` refers into the shared outcome; returning it plainly would copy and
  // take another reference.
  return std::move(done.environment);
}

}  // namespace veltrun::shell::webview2
