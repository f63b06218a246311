#pragma once
// A window of the WebView2 backend (internal to src/shell); the engine that keeps its windows is
// in webview2_engine.hpp.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <WebView2.h>

#include "shell/engine.hpp"
#include "shell/event_pump.hpp"
#include "shell/webview2/com_ptr.hpp"

namespace veltrun::shell::webview2 {

class Webview2Engine;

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

}  // namespace veltrun::shell::webview2
