#pragma once
// The completion and event handlers WebView2 calls back through: one COM object per handler,
// whose Invoke forwards to a function. mingw has no WRL, so this is the whole of it: reference
// counting, QueryInterface for IUnknown and the handler's own interface, and Invoke.
//
//   controller->add_WindowCloseRequested(
//       make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
//           [](ICoreWebView2*, IUnknown*) { ...; return S_OK; }).get(), &token);
#include <atomic>
#include <functional>
#include <utility>

#include <windows.h>

#include <WebView2.h>

#include "shell/webview2/com_ptr.hpp"

namespace veltrun::shell::webview2 {

// A GUID from its "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" text, at compile time.
consteval GUID guid_of(const char (&text)[37]) {
  auto hex = [&](int from, int digits) {
    unsigned long long value = 0;
    for (int i = from; i < from + digits; ++i) {
      char c = text[i];
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
  };
  GUID guid{};
  guid.Data1 = static_cast<decltype(guid.Data1)>(hex(0, 8));
  guid.Data2 = static_cast<unsigned short>(hex(9, 4));
  guid.Data3 = static_cast<unsigned short>(hex(14, 4));
  const int bytes[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    guid.Data4[i] = static_cast<unsigned char>(hex(bytes[i], 2));
  }
  return guid;
}

// The interface identifiers of the handlers in use (the SDK declares them without a
// definition that mingw could link).
template <typename Interface>
inline constexpr GUID handler_iid = {};
#define VELTRUN_HANDLER_IID(name, text) \
  template <>                           \
  inline constexpr GUID handler_iid<name> = guid_of(text)
VELTRUN_HANDLER_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                    "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d");
VELTRUN_HANDLER_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                    "6c4819f3-c9b7-4260-8127-c9f5bde7f68c");
VELTRUN_HANDLER_IID(ICoreWebView2WebResourceRequestedEventHandler,
                    "ab00b74c-15f1-4646-80e8-e76341d25d71");
VELTRUN_HANDLER_IID(ICoreWebView2NavigationStartingEventHandler,
                    "9adbe429-f36d-432b-9ddc-f8881fbd76e3");
VELTRUN_HANDLER_IID(ICoreWebView2NewWindowRequestedEventHandler,
                    "d4c185fe-c81c-4989-97af-2d3fa7ab5651");
VELTRUN_HANDLER_IID(ICoreWebView2WebMessageReceivedEventHandler,
                    "57213f19-00e6-49fa-8e07-898ea01ecbd2");
VELTRUN_HANDLER_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                    "b99369f3-9b11-47b5-bc6f-8e7895fcea17");
VELTRUN_HANDLER_IID(ICoreWebView2ExecuteScriptCompletedHandler,
                    "49511172-cc67-4bca-9923-137112f4c4cc");
VELTRUN_HANDLER_IID(ICoreWebView2ContentLoadingEventHandler,
                    "364471e7-f2be-4910-bdba-d72077d51c4b");
VELTRUN_HANDLER_IID(ICoreWebView2WindowCloseRequestedEventHandler,
                    "5c19e9e0-092f-486b-affa-ca8231913039");
VELTRUN_HANDLER_IID(ICoreWebView2ProcessFailedEventHandler,
                    "79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1");
#undef VELTRUN_HANDLER_IID

// The settings of runtimes that know the browser's accelerator keys; older ones answer
// E_NOINTERFACE.
inline constexpr GUID kSettings3Iid = guid_of("fdb5ab74-af33-4854-84f0-0a631deb5eba");

template <typename Method>
struct InvokeSignature;
template <typename Interface, typename... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
};

template <typename Interface,
          typename Function = typename InvokeSignature<decltype(&Interface::Invoke)>::Function>
class Handler;

// COM objects end through Release, never through a pointer to their interface, which is why
// COM interfaces have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename... Args>
class Handler<Interface, std::function<HRESULT(Args...)>> final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, handler_iid<Interface>)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Exceptions must not cross into the web view's code.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return invoke_ ? invoke_(args...) : S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  ~Handler() = default;

  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

template <typename Interface, typename Function>
ComPtr<Interface> make_handler(Function&& invoke) {
  static_assert(handler_iid<Interface>.Data1 != 0, "no interface identifier for this handler");
  return ComPtr<Interface>::adopt(new Handler<Interface>(std::forward<Function>(invoke)));
}

}  // namespace veltrun::shell::webview2
