// The one export of the loader: CreateCoreWebView2EnvironmentWithOptions, as WebView2's own
// loader has it. With no page host named in the environment the call fails as it does on a
// machine without the runtime.
#include <cstdlib>
#include <string>

#include <objbase.h>

#include "standin/runtime.hpp"
#include "standin/web_view.hpp"

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR /*browser_executable_folder*/, PCWSTR user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  if (handler == nullptr) return E_POINTER;
  // WebView2 lives in a single-threaded apartment and says so when the caller is not in one.
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;

  wchar_t port_text[16]{};
  DWORD length = GetEnvironmentVariableW(L"VELTRUN_STANDIN_PORT", port_text, 16);
  if (length == 0 || length >= 16) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  int port = static_cast<int>(std::wcstol(port_text, nullptr, 10));
  if (port <= 0 || !start_runtime(port)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (options != nullptr) report("notEmulated", "CreateCoreWebView2EnvironmentWithOptions options");

  send({{"op", "hello"},
        {"pid", GetCurrentProcessId()},
        {"userDataFolder", utf8(user_data_folder)}});
  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  post_task([done] {
    Ref<ICoreWebView2Environment> environment = make_environment();
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}
