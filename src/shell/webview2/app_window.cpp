// The window "main" of the WebView2 backend: its Win32 window and the web view inside it.
#include "shell/webview2/app_window.hpp"

#include <shlwapi.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "shell/app_url.hpp"
#include "shell/page_scripts.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/environment.hpp"
#include "shell/webview2/transport_script.hpp"
#include "shell/webview2/webview2_engine.hpp"

namespace veltrun::shell::webview2 {

namespace {

constexpr wchar_t kWindowClass[] = L"VeltrunWindow";
// The window's timer that takes the next batch of events when it is due.
constexpr UINT_PTR kPumpTimer = 1;

// A text the web view hands over (CoTaskMemAlloc'ed), as UTF-8; "" when there is none.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = win32::to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

int scaled(double logical, UINT dpi) {
  return static_cast<int>(std::lround(logical * dpi / USER_DEFAULT_SCREEN_DPI));
}

DWORD window_style(const WindowConfig& config) {
  if (!config.decorations) return WS_POPUP;
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

// The outer size of a window whose client area is `width` x `height` logical pixels.
SIZE outer_size(const WindowConfig& config, double width, double height, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  AdjustWindowRectExForDpi(&rect, window_style(config), FALSE, 0, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

AppWindow::AppWindow(Webview2Engine& engine, const WindowConfig& config)
    : engine_(engine),
      config_(config),
      events_(engine.open_event_pump(config.label, page_primitives())) {}

AppWindow::~AppWindow() {
  engine_.close_event_pump(*events_);
  if (controller_) controller_->Close();
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

std::expected<void, std::string> AppWindow::open() {
  if (auto created = create_hwnd(); !created) return created;
  auto created = create_web_view();
  if (created) created = connect_web_view();
  if (!created) {
    if (controller_) controller_->Close();
    controller_.reset();
    web_view_.reset();
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(std::exchange(hwnd_, nullptr));
    return created;
  }
  fit_web_view();
  if (config_.visible) {
    ShowWindow(hwnd_, config_.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd_);
  }
  return {};
}

std::expected<void, std::string> AppWindow::create_hwnd() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &AppWindow::window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  window_class.hIcon = engine_.icons().large;
  window_class.hIconSm = engine_.icons().small;
  RegisterClassExW(&window_class);  // fails harmlessly for the second window

  // Not centred: the system places the window; its size follows the monitor's scale.
  SIZE size = outer_size(config_, config_.width, config_.height, GetDpiForSystem());
  hwnd_ = CreateWindowExW(0, kWindowClass, win32::to_wide(config_.title).c_str(),
                          window_style(config_), CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy,
                          nullptr, nullptr, instance, this);
  if (hwnd_ == nullptr) {
    return std::unexpected("cannot create the window: " + last_os_error_text());
  }
  UINT dpi = GetDpiForWindow(hwnd_);
  if (dpi != GetDpiForSystem()) {
    size = outer_size(config_, config_.width, config_.height, dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (HICON icon = engine_.icons().large) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  if (HICON icon = engine_.icons().small) {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  return {};
}

std::expected<void, std::string> AppWindow::create_web_view() {
  // The handlers may still be called after a wait that ended early: they own what they set.
  struct Created {
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto created = std::make_shared<Created>();
  HRESULT started = engine_.environment()->CreateCoreWebView2Controller(
      hwnd_, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                 [created](HRESULT result, ICoreWebView2Controller* controller) {
                   created->result = result;
                   created->controller = ComPtr<ICoreWebView2Controller>::share(controller);
                   return S_OK;
                 })
                 .get());
  if (FAILED(started)) created->result = started;
  if (!pump_messages_until([&] { return created->result != E_PENDING; })) {
    return std::unexpected("the program was asked to end while its web view was being created");
  }
  HRESULT outcome = created->result;
  controller_ = created->controller;
  if (SUCCEEDED(outcome) && !controller_) outcome = E_FAIL;
  if (SUCCEEDED(outcome)) outcome = controller_->get_CoreWebView2(web_view_.put());
  if (FAILED(outcome)) {
    return std::unexpected("cannot create the web view: " + hresult_text(outcome));
  }
  if (auto configured = configure_web_view(); !configured) return configured;

  // The page scripts run in every document before the page's own, in this order; the page
  // loads only once all of them are in place.
  std::vector<std::string> scripts{std::string(webview2_transport_script)};
  for (std::string_view script : page_scripts()) scripts.emplace_back(script);
  struct Added {
    std::size_t count = 0;
    HRESULT failure = S_OK;
  };
  auto added = std::make_shared<Added>();
  auto added_handler =
      make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [added](HRESULT result, LPCWSTR) {
            if (FAILED(result)) added->failure = result;
            ++added->count;
            return S_OK;
          });
  for (const std::string& script : scripts) {
    HRESULT result = web_view_->AddScriptToExecuteOnDocumentCreated(
        win32::to_wide(script).c_str(), added_handler.get());
    if (FAILED(result)) {
      added->failure = result;
      ++added->count;
    }
  }
  if (!pump_messages_until([&] { return added->count == scripts.size(); })) {
    return std::unexpected("the program was asked to end while its web view was being created");
  }
  if (FAILED(added->failure)) {
    return std::unexpected("cannot add the page scripts: " + hresult_text(added->failure));
  }
  return {};
}

std::expected<void, std::string> AppWindow::configure_web_view() {
  // As the Linux build behaves: no zoom, no browser keys (reload, print, save, find), no
  // status bar with link targets, no developer tools; the default context menu stays.
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = web_view_->get_Settings(settings.put());
  if (SUCCEEDED(result)) result = settings->put_IsZoomControlEnabled(FALSE);
  if (SUCCEEDED(result)) result = settings->put_IsStatusBarEnabled(FALSE);
  if (SUCCEEDED(result)) result = settings->put_AreDevToolsEnabled(FALSE);
  if (FAILED(result)) {
    return std::unexpected("cannot set up the web view: " + hresult_text(result));
  }
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(kSettings3Iid, reinterpret_cast<void**>(keys.put())))) {
    if (FAILED(result = keys->put_AreBrowserAcceleratorKeysEnabled(FALSE))) {
      return std::unexpected("cannot set up the web view: " + hresult_text(result));
    }
  }
  return {};
}

std::expected<void, std::string> AppWindow::connect_web_view() {
  EventRegistrationToken token{};
  HRESULT result = S_OK;
  // Every step must hold: a web view half connected would serve, judge or answer nothing.
  auto step = [&result](HRESULT outcome) {
    if (SUCCEEDED(result)) result = outcome;
  };
  std::wstring own_content = win32::to_wide(start_address(http_origin, "index.html")) + L"*";
  step(web_view_->AddWebResourceRequestedFilter(own_content.c_str(),
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
  step(web_view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve(args);
            return S_OK;
          })
          .get(),
      &token));
  // The window shows the application's own content and nothing else, in its frames too.
  auto own_content_only = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri)) || !is_app_address(http_origin, take_text(uri))) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  step(web_view_->add_NavigationStarting(own_content_only.get(), &token));
  step(web_view_->add_FrameNavigationStarting(own_content_only.get(), &token));
  // New windows are never opened (links meant for the browser go through the shell plugin):
  // handled without a window, the page's window.open answers null.
  step(web_view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
          })
          .get(),
      &token));
  step(web_view_->add_WebMessageReceived(
      make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            receive(args);
            return S_OK;
          })
          .get(),
      &token));
  step(web_view_->add_ContentLoading(
      make_handler<ICoreWebView2ContentLoadingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            // A new document: the old page's callback handles, calls and batch in flight mean
            // nothing there.
            ++document_;
            events_->document_changed();
            return S_OK;
          })
          .get(),
      &token));
  step(web_view_->add_WindowCloseRequested(
      make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
          [this](ICoreWebView2*, IUnknown*) {
            engine_.close_requested(config_.label);
            return S_OK;
          })
          .get(),
      &token));
  step(web_view_->add_ProcessFailed(
      make_handler<ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) process_failed(kind);
            return S_OK;
          })
          .get(),
      &token));
  if (FAILED(result)) {
    return std::unexpected("cannot connect the web view: " + hresult_text(result));
  }
  return {};
}

std::expected<void, std::string> AppWindow::load() {
  if (!web_view_) return {};
  HRESULT result =
      web_view_->Navigate(win32::to_wide(start_address(http_origin, config_.url)).c_str());
  if (FAILED(result)) {
    return std::unexpected("cannot load the window's page: " + hresult_text(result));
  }
  return {};
}

void AppWindow::set_web_view_visible(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void AppWindow::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // The native side kept everything (running tunnels, their logs): the page reads it back as
  // at start once it is shown again. A batch in flight in the failed page never finishes.
  events_->document_changed();
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // The web view is closed for good: a new one, after this event has returned.
    engine_.run_later([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->recreate_web_view();
    });
  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
    if (web_view_) web_view_->Reload();
  }
}

void AppWindow::recreate_web_view() {
  if (hwnd_ == nullptr) return;
  if (controller_) controller_->Close();
  controller_.reset();
  web_view_.reset();
  auto created = create_web_view();
  if (created) created = connect_web_view();
  if (created) {
    fit_web_view();
    if (!IsWindowVisible(hwnd_)) set_web_view_visible(false);
    created = load();
  }
  // Without a web view the window can only be closed; the program stays in the tray and its
  // tunnels keep running, as they would with the window hidden.
  if (!created) {
    if (controller_) controller_->Close();
    controller_.reset();
    web_view_.reset();
  }
}

void AppWindow::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Every request here matched the application's own filter, so it is answered here, always:
  // one left unanswered goes to the network, where anyone listening on the loopback's port 80
  // could serve the application's origin and reach the whole bridge.
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  std::optional<std::string> address;
  if (SUCCEEDED(args->get_Request(request.put())) && SUCCEEDED(request->get_Uri(&uri))) {
    address = take_text(uri);
  }
  if (address && !is_app_address(http_origin, *address)) return;

  std::optional<Asset> asset;
  if (address) asset = engine_.find_asset(request_path_of(*address));
  ComPtr<IStream> body;
  int status = address ? 404 : 500;
  const wchar_t* reason = address ? L"Not Found" : L"Internal Server Error";
  std::wstring headers;
  if (asset) {
    body = ComPtr<IStream>::adopt(
        SHCreateMemStream(asset->bytes.data(), static_cast<UINT>(asset->bytes.size())));
    if (body) {
      status = 200;
      reason = L"OK";
      headers = L"Content-Type: " + win32::to_wide(asset->content_type);
    } else {
      status = 500;
      reason = L"Internal Server Error";
    }
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT made = engine_.environment()->CreateWebResourceResponse(body.get(), status, reason,
                                                                   headers.c_str(), response.put());
  if (FAILED(made)) {
    made = engine_.environment()->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error",
                                                            L"", response.put());
  }
  if (SUCCEEDED(made)) args->put_Response(response.get());
}

void AppWindow::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source_uri = nullptr;
  args->get_Source(&source_uri);
  std::string url = take_text(source_uri);
  CallSource source{config_.label, config_.label, is_app_address(http_origin, url), url};
  // The bridge posts only text; anything else is answered as an unreadable message.
  LPWSTR message = nullptr;
  std::string text = SUCCEEDED(args->TryGetWebMessageAsString(&message)) ? take_text(message) : "";
  engine_.receive_message(
      source, text,
      [weak = weak_from_this(), document = document_, &engine = engine_](std::string answer) {
        auto self = weak.lock();
        if (!self) return;
        // Answers settled on the loop thread (the shell's own commands, refusals) go at once.
        if (engine.on_loop_thread()) {
          self->send_answer(document, answer);
        } else {
          self->queue_answer(document, std::move(answer));
        }
      });
}

void AppWindow::send_answer(std::uint64_t document, const std::string& answer) {
  if (web_view_ && document == document_) {
    web_view_->PostWebMessageAsString(win32::to_wide(answer).c_str());
  }
}

void AppWindow::queue_answer(std::uint64_t document, std::string answer) {
  bool first = false;
  {
    std::lock_guard lock(answers_mutex_);
    first = answers_.empty();
    answers_.emplace_back(document, std::move(answer));
  }
  if (!first) return;  // the task is scheduled already
  engine_.run_later([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->send_queued_answers();
  });
}

void AppWindow::send_queued_answers() {
  std::vector<std::pair<std::uint64_t, std::string>> answers;
  {
    std::lock_guard lock(answers_mutex_);
    answers.swap(answers_);
  }
  std::vector<const std::string*> current;
  for (const auto& [document, answer] : answers) {
    if (document == document_) current.push_back(&answer);
  }
  if (current.empty()) return;
  if (current.size() == 1) {
    send_answer(document_, *current.front());
    return;
  }
  // The answers of calls in flight together travel as one message, a list of answers, so
  // they cost the page one message event rather than one each.
  std::string batch = "[";
  for (const std::string* answer : current) {
    if (batch.size() > 1) batch += ',';
    batch += *answer;
  }
  batch += ']';
  send_answer(document_, batch);
}

PagePrimitives AppWindow::page_primitives() {
  auto evaluate = [this](const std::string& script, std::function<void()> done) {
    if (!web_view_) return false;
    HRESULT started = web_view_->ExecuteScript(
        win32::to_wide(script).c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            [done = std::move(done)](HRESULT, LPCWSTR) {
              done();
              return S_OK;
            })
            .get());
    return SUCCEEDED(started);
  };
  auto arm_timer = [this](std::chrono::milliseconds after) {
    if (hwnd_ != nullptr) SetTimer(hwnd_, kPumpTimer, static_cast<UINT>(after.count()), nullptr);
  };
  return PagePrimitives{std::move(evaluate), std::move(arm_timer)};
}

void AppWindow::fit_web_view() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  controller_->put_Bounds(client);
}

LRESULT CALLBACK AppWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<AppWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<AppWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT AppWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      UINT dpi = GetDpiForWindow(hwnd_);
      if (config_.min_width || config_.min_height) {
        SIZE least = outer_size(config_, config_.min_width.value_or(0),
                                config_.min_height.value_or(0), dpi);
        limits->ptMinTrackSize = POINT{least.cx, least.cy};
      }
      if (config_.max_width || config_.max_height) {
        SIZE most = outer_size(config_, config_.max_width.value_or(1e5),
                               config_.max_height.value_or(1e5), dpi);
        limits->ptMaxTrackSize = POINT{most.cx, most.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      fit_web_view();
      return 0;
    case WM_TIMER:
      if (wparam != kPumpTimer) return DefWindowProcW(hwnd_, message, wparam, lparam);
      KillTimer(hwnd_, kPumpTimer);
      events_->timer_fired();
      return 0;
    case WM_MOVE:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      // Always handled here: the engine destroys the window itself when the program agrees.
      engine_.close_requested(config_.label);
      return 0;
    case WM_DESTROY: {
      if (controller_) controller_->Close();
      controller_.reset();
      web_view_.reset();
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      engine_.window_destroyed(*this);  // may end this object
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace veltrun::shell::webview2
