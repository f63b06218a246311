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
#include "shell/event_pump.hpp"
#include "shell/webview2/com_ptr.hpp"
#include "shell/webview2/tray.hpp"
#include "shell/window_list.hpp"

namespace veltrun::shell::webview2 {

class Webview2Engine;

// The windows' icons at the two sizes the system shows them; owned by the engine, either may be
// null.
struct WindowIcons {
  HICON small = nullptr;
  HICON large = nullptr;
};

// One top-level window with its web view and the bridge of the page inside it.
class AppWindow : public std::enable_shared_from_this<AppWindow> {
 public:
  AppWindow(Webview2Engine& engine, const WindowConfig& config);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // The window and its web view, ready to load; waits for the web view with messages pumped.
  std::expected<void, std::string> open();
  std::expected<void, std::string> load();
  // The web view is told when its window is hidden to the tray, so the page knows it is.
  void set_web_view_visible(bool visible);

  const std::string& label() const { return config_.label; }
  HWND hwnd() const { return hwnd_; }
  bool alive() const { return hwnd_ != nullptr; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  std::expected<void, std::string> create_hwnd();
  std::expected<void, std::string> create_web_view();
  std::expected<void, std::string> configure_web_view();
  std::expected<void, std::string> connect_web_view();
  void fit_web_view();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void recreate_web_view();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
  void send_answer(std::uint64_t document, const std::string& answer);
  void queue_answer(std::uint64_t document, std::string answer);  // any thread
  void send_queued_answers();
  PagePrimitives page_primitives();

  Webview2Engine& engine_;
  WindowConfig config_;
  HWND hwnd_ = nullptr;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  // Counts the documents the web view has shown, so an answer never reaches a later page.
  std::uint64_t document_ = 0;
  // Answers settled off the loop thread, with the document each belongs to: the first of a
  // burst schedules the one loop task that sends them all as one message.
  std::mutex answers_mutex_;
  std::vector<std::pair<std::uint64_t, std::string>> answers_;
  std::shared_ptr<EventPump> events_;
};

class Webview2Engine final : public EngineCore {
 public:
  Webview2Engine(EngineConfig config, EngineHooks hooks,
                 ComPtr<ICoreWebView2Environment> environment, WindowIcons icons);
  ~Webview2Engine() override;

  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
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
