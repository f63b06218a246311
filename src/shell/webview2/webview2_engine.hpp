#pragma once
// The Win32 + WebView2 backend of the engine (internal to src/shell): the toolkit primitives
// under the engine core. The loop is the thread's message loop; a hidden top-level window of
// the loop carries posted tasks, the tray icon's messages and the session's end.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <windows.h>

#include <WebView2.h>

#include "shell/engine_core.hpp"
#include "shell/webview2/app_window.hpp"
#include "shell/webview2/com_ptr.hpp"
#include "shell/webview2/tray.hpp"
#include "shell/window_list.hpp"

namespace veltrun::shell::webview2 {

// The windows' icons at the two sizes the system shows them; owned by the engine, either may be
// null.
struct WindowIcons {
  HICON small = nullptr;
  HICON large = nullptr;
};

class Webview2Engine final : public EngineCore {
 public:
  Webview2Engine(EngineConfig config, EngineHooks hooks,
                 ComPtr<ICoreWebView2Environment> environment, WindowIcons icons);
  ~Webview2Engine() override;

  bool has_window(std::string_view label) const override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;

  // False when the loop's window could not be made: the engine cannot run.
  bool ready() const { return loop_window_ != nullptr; }

  // For the windows.
  ICoreWebView2Environment* environment() const { return environment_.get(); }
  const WindowIcons& icons() const { return icons_; }
  bool on_loop_thread() const { return GetCurrentThreadId() == loop_thread_; }
  std::optional<Asset> find_asset(std::string_view request_path) const;
  void window_destroyed(AppWindow& window);
  void run_later(std::function<void()> task) { post(std::move(task)); }

 protected:
  std::expected<void, std::string> open_window(const WindowConfig& config) override;
  std::expected<void, std::string> load_window(std::string_view label) override;
  void destroy_window(std::string_view label) override;
  bool show_toolkit_window(std::string_view label) override;
  bool hide_toolkit_window(std::string_view label) override;
  void post(std::function<void()> task) override;
  void run_loop() override;
  void quit_loop() override;
  std::expected<void, std::string> open_tray(const TrayConfig& config,
                                             TrayHandlers handlers) override;
  void show_file_dialog(const CallSource& source, const FileDialog& dialog,
                        FileDialogDone done) override;
  void show_message_dialog(const CallSource& source, const MessageDialog& dialog,
                           MessageDialogDone done) override;
  void open_with_default_handler(const std::string& address, OpenDone done) override;
  bool is_word_character(char32_t code_point) const override;

 private:
  static LRESULT CALLBACK loop_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_loop_message(UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted_tasks();
  void loop_unreachable();
  AppWindow* find(std::string_view label) const;
  HWND hwnd_of(std::string_view label) const;

  ComPtr<ICoreWebView2Environment> environment_;
  WindowIcons icons_;
  DWORD loop_thread_;
  HWND loop_window_ = nullptr;
  bool loop_quit_ = false;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;

  WindowList<AppWindow> windows_;

  std::unique_ptr<Tray> tray_;
};

}  // namespace veltrun::shell::webview2
