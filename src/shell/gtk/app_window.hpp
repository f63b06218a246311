#pragma once
// A window of the GTK backend (internal to src/shell); the engine that keeps its windows is in
// gtk_engine.hpp.
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/engine.hpp"
#include "shell/event_pump.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/reply_queue.hpp"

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
  bool alive() const { return window_ != nullptr; }

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  static gboolean on_pump_timer(gpointer self);

  PagePrimitives page_primitives();
  CallSource source() const;

  GtkEngine& engine_;
  std::string label_;
  std::string start_address_;
  GtkWindow* window_ = nullptr;  // owned by GTK once shown; nullptr after destroy
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<ReplyQueue> replies_ = std::make_shared<ReplyQueue>();
  std::shared_ptr<EventPump> events_;
  guint pump_timer_ = 0;  // the source that takes the next batch when it is due
};

}  // namespace veltrun::shell::gtk
