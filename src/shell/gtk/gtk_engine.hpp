#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the engine (internal to src/shell).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/call_router.hpp"
#include "shell/engine.hpp"
#include "shell/event_hub.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/session_end.hpp"
#include "shell/gtk/tray.hpp"

namespace veltrun::shell::gtk {

class GtkEngine;

// One top-level window with its web view and the bridge of the page inside it.
class AppWindow : public std::enable_shared_from_this<AppWindow> {
 public:
  AppWindow(GtkEngine& engine, const WindowConfig& config);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // After construction, once the object is owned by a shared_ptr.
  void connect_signals();
  void load();

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  EventHub& events() { return events_; }
  bool alive() const { return window_ != nullptr; }

  // Any thread.
  void queue_event(const std::string& event, const nlohmann::json& payload);

  // Runs the close hook and acts on its answer, as a user's close would.
  void request_close();

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  void schedule_flush();
  void flush_events();
  CallSource source() const;

  GtkEngine& engine_;
  std::string label_;
  std::string start_address_;
  GtkWindow* window_ = nullptr;  // owned by GTK once shown; nullptr after destroy
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<GCancellable> cancellable_;
  EventHub events_;
};

class GtkEngine final : public Engine {
 public:
  GtkEngine(EngineConfig config, EngineHooks hooks);
  ~GtkEngine() override;

  std::expected<void, std::string> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  bool show_window(std::string_view label) override;
  bool hide_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  bool close_window(std::string_view label) override;
  void emit(std::string event, nlohmann::json payload) override;
  void request_exit(int code) override;
  std::expected<void, std::string> create_tray(const TrayConfig& config) override;
  int run() override;

  // For the windows and plugins.
  const EngineConfig& config() const { return config_; }
  const EngineHooks& hooks() const { return hooks_; }
  const CallRouter& router() const { return router_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  AppWindow* find(std::string_view label) const;
  void window_destroyed(AppWindow& window);
  void automation_close();

 private:
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

  void handle_exit_request(std::optional<int> code);
  // Runs a hook that is to end the program; unset or failing, the loop ends with code 0.
  void run_ending_hook(const std::function<void()>& hook);
  void finish(int code);

  EngineConfig config_;
  EngineHooks hooks_;
  CallRouter router_;
  GObjectPtr<WebKitWebContext> web_context_;
  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  bool loaded_ = false;  // pages load only after on_ready
  std::optional<int> exit_code_;

  // The loop thread changes the list; emit() reads it from any thread under the lock.
  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<AppWindow>> windows_;

  std::unique_ptr<Tray> tray_;
  std::unique_ptr<SessionEndWatch> session_end_;
  // Tasks posted to the loop check it, so none runs after the engine is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltrun::shell::gtk
