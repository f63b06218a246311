#include "shell/webview2/webview2_engine.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

#include "platform/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "shell/webview2/desktop_services.hpp"
#include "shell/webview2/environment.hpp"
#include "shell/webview2/icon.hpp"

namespace veltrun::shell::webview2 {

namespace {

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr wchar_t kLoopWindowClass[] = L"VeltrunLoopWindow";

// The web view's profile: per user and per program, never beside the program (an installed
// program's folder is not writable).
std::expected<std::wstring, std::string> user_data_folder(std::string_view identifier) {
  PWSTR base = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(result)) {
    CoTaskMemFree(base);
    return std::unexpected("cannot find the local application data folder: " +
                           hresult_text(result));
  }
  std::wstring folder = base;
  CoTaskMemFree(base);
  return folder + L"\\" + win32::to_wide(identifier) + L"\\EBWebView";
}

}  // namespace

Webview2Engine::Webview2Engine(EngineConfig config, EngineHooks hooks,
                               ComPtr<ICoreWebView2Environment> environment, WindowIcons icons)
    : EngineCore(std::move(config), std::move(hooks)),
      environment_(std::move(environment)),
      icons_(icons),
      loop_thread_(GetCurrentThreadId()) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &Webview2Engine::loop_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kLoopWindowClass;
  RegisterClassExW(&window_class);
  // A top-level window that is never shown, not a message-only one: only top-level windows
  // hear the taskbar's "TaskbarCreated" and the session's end.
  loop_window_ = CreateWindowExW(0, kLoopWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                 nullptr, window_class.hInstance, this);
}

Webview2Engine::~Webview2Engine() {
  tray_.reset();
  windows_.take_all().clear();
  if (loop_window_ != nullptr) {
    SetWindowLongPtrW(loop_window_, GWLP_USERDATA, 0);
    DestroyWindow(loop_window_);
  }
  for (HICON icon : {icons_.small, icons_.large}) {
    if (icon != nullptr) DestroyIcon(icon);
  }
}

LRESULT CALLBACK Webview2Engine::loop_window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // Known from the window's first message on: those of its creation go to DefWindowProcW
    // with it, before CreateWindowExW has returned it.
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    static_cast<Webview2Engine*>(create->lpCreateParams)->loop_window_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Webview2Engine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle_loop_message(message, wparam, lparam);
}

LRESULT Webview2Engine::handle_loop_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    run_posted_tasks();
    return 0;
  }
  if (tray_ && tray_->handle(message, wparam, lparam)) {
    return 0;
  }
  // taskkill without /F closes every top-level window of the process, this one included:
  // a quit from outside, as SIGTERM is on Linux. Left to DefWindowProcW the window would be
  // destroyed, and with it every posted task, answer and exit request after.
  if (message == WM_CLOSE) {
    quit_requested();
    return 0;
  }
  if (message == WM_QUERYENDSESSION) {
    return TRUE;
  }
  if (message == WM_ENDSESSION) {
    if (wparam != FALSE) {
      // The process ends once this returns: the program's quit runs to its end first.
      quit_requested();
      pump_messages_until([this] { return loop_quit_; });
    }
    return 0;
  }
  return DefWindowProcW(loop_window_, message, wparam, lparam);
}

void Webview2Engine::post(std::function<void()> task) {
  bool first = false;
  {
    std::lock_guard lock(tasks_mutex_);
    first = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // One message carries every task queued until it is handled.
  if (first && !PostMessageW(loop_window_, kTaskMessage, 0, 0)) loop_unreachable();
}

void Webview2Engine::loop_unreachable() {
  // No task, answer or exit request can reach the loop any more, so the program could never
  // quit: what must not outlive it ends now, and so does the process, as a quit would.
  static std::atomic<bool> ended{false};
  if (ended.exchange(true)) return;
  display_lost();
  ExitProcess(0);
}

void Webview2Engine::run_posted_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    task();
  }
}

void Webview2Engine::run_loop() {
  loop_quit_ = false;
  MSG message;
  while (!loop_quit_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Webview2Engine::quit_loop() {
  loop_quit_ = true;
  PostQuitMessage(0);
}

std::expected<void, std::string> Webview2Engine::open_window(const WindowConfig& config) {
  // Listed before it opens: its messages while it is being created look it up.
  auto window = std::make_shared<AppWindow>(*this, config);
  windows_.add(window);
  if (auto opened = window->open(); !opened) {
    windows_.remove(*window);
    return opened;
  }
  return {};
}

std::expected<void, std::string> Webview2Engine::load_window(std::string_view label) {
  if (AppWindow* window = find(label)) return window->load();
  return {};
}

void Webview2Engine::destroy_window(std::string_view label) {
  if (HWND hwnd = hwnd_of(label)) DestroyWindow(hwnd);
}

AppWindow* Webview2Engine::find(std::string_view label) const { return windows_.find(label); }

HWND Webview2Engine::hwnd_of(std::string_view label) const {
  AppWindow* window = find(label);
  return window != nullptr ? window->hwnd() : nullptr;
}

bool Webview2Engine::has_window(std::string_view label) const { return find(label) != nullptr; }

bool Webview2Engine::show_toolkit_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr || window->hwnd() == nullptr) return false;
  ShowWindow(window->hwnd(), SW_SHOW);
  window->set_web_view_visible(true);
  return true;
}

bool Webview2Engine::hide_toolkit_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr || window->hwnd() == nullptr) return false;
  ShowWindow(window->hwnd(), SW_HIDE);
  window->set_web_view_visible(false);
  return true;
}

bool Webview2Engine::unminimize_window(std::string_view label) {
  HWND hwnd = hwnd_of(label);
  if (hwnd != nullptr && IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  return hwnd != nullptr;
}

bool Webview2Engine::focus_window(std::string_view label) {
  HWND hwnd = hwnd_of(label);
  if (hwnd != nullptr) {
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
  }
  return hwnd != nullptr;
}

std::optional<Asset> Webview2Engine::find_asset(std::string_view request_path) const {
  if (!hooks().assets) return std::nullopt;
  try {
    return hooks().assets(request_path);
  } catch (...) {
    return std::nullopt;
  }
}

void Webview2Engine::window_destroyed(AppWindow& window) {
  window_closed(windows_.remove(window));
}

std::expected<void, std::string> Webview2Engine::open_tray(const TrayConfig& config,
                                                           TrayHandlers handlers) {
  auto tray = Tray::create(loop_window_, config, std::move(handlers));
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void Webview2Engine::show_file_dialog(const CallSource& source, const FileDialog& dialog,
                                      FileDialogDone done) {
  // Not inside the web view's message event: the dialog runs a loop of its own.
  auto pending = std::make_shared<FileDialogDone>(std::move(done));
  post([this, label = source.window_label, dialog, pending] {
    (*pending)(run_file_dialog(hwnd_of(label), dialog));
  });
}

void Webview2Engine::show_message_dialog(const CallSource& source, const MessageDialog& dialog,
                                         MessageDialogDone done) {
  auto pending = std::make_shared<MessageDialogDone>(std::move(done));
  post([this, label = source.window_label, dialog, pending] {
    (*pending)(run_message_dialog(hwnd_of(label), dialog));
  });
}

void Webview2Engine::open_with_default_handler(const std::string& address, OpenDone done) {
  // Not inside the web view's message event: the shell's launcher may run a loop of its own.
  auto pending = std::make_shared<OpenDone>(std::move(done));
  post([address, pending] { (*pending)(shell_open(address)); });
}

bool Webview2Engine::is_word_character(char32_t code_point) const {
  return webview2::is_word_character(code_point);
}

}  // namespace veltrun::shell::webview2

namespace veltrun::shell {

std::expected<std::unique_ptr<Engine>, std::string> create_engine(EngineConfig config,
                                                                  EngineHooks hooks) {
  auto folder = webview2::user_data_folder(config.identifier);
  if (!folder) return std::unexpected(folder.error());
  auto environment = webview2::create_environment(*folder);
  if (!environment) return std::unexpected(environment.error());
  // The program's icon set at each size the system shows; without one, the configured pixels.
  webview2::WindowIcons icons;
  auto icon_at = [&](webview2::IconSize size) -> HICON {
    if (auto loaded = webview2::program_icon(size)) return *loaded;
    if (!config.default_window_icon) return nullptr;
    auto made = webview2::icon_from_rgba(*config.default_window_icon);
    return made ? *made : nullptr;
  };
  icons.small = icon_at(webview2::IconSize::small);
  icons.large = icon_at(webview2::IconSize::large);
  config.default_window_icon.reset();  // the pixels belong to the caller
  auto engine = std::make_unique<webview2::Webview2Engine>(std::move(config), std::move(hooks),
                                                           std::move(*environment), icons);
  if (!engine->ready()) {
    return std::unexpected("cannot create the loop's window: " + last_os_error_text());
  }
  return engine;
}

}  // namespace veltrun::shell
