/*
 * Puts one web view in a GTK window and connects both to the engine. The constructor builds the
 * scripts, view, window and event pump but connects no signals; connect_signals() has to come
 * before load(), or signals sent in between are missed. Calls from the page arrive in on_message()
 * and go to the engine with the page's address, while events travel the other way through the
 * primitives given to the pump. `window_` and `view_` become null together when GTK destroys the
 * window, and code that can run later checks for that.
 */
#include "shell/gtk/app_window.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "shell/app_url.hpp"
#include "shell/gtk/gtk_engine.hpp"
#include "shell/gtk/transport_script.hpp"
#include "shell/page_scripts.hpp"

namespace veltrun::shell::gtk {

namespace {

// Rounds to the nearest pixel, halves away from zero: 799.5 becomes 800.
int to_pixels(double value) { return static_cast<int>(std::lround(value)); }

void add_page_script(WebKitUserContentManager* content, std::string_view source) {
  // The view need not end in a NUL, so it is copied into a string for the C call. The manager
  // holds its own reference to the script, which is why ours is released below.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

AppWindow::AppWindow(GtkEngine& engine, const WindowConfig& config)
    : engine_(engine),
      label_(config.label),
      start_address_(start_address(custom_scheme_origin, config.url)),
      content_(webkit_user_content_manager_new()),
      cancellable_(g_cancellable_new()) {
  // User scripts run in the order they are added, so the transport is in place before the page
  // scripts.
  add_page_script(content_.get(), gtk_transport_script);
  for (std::string_view script : page_scripts()) {
    add_page_script(content_.get(), script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), std::string(kIpcChannel).c_str(), nullptr);

  // Software rendering: here it paints the first frame sooner and keeps the web process
  // smaller than the GL compositor.
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // Built through g_object_new() because the context, the content manager and the automation flag
  // can be set only at construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.web_context(),
                                       "user-content-manager", content_.get(), "settings",
                                       settings.get(), "is-controlled-by-automation",
                                       static_cast<gboolean>(engine.config().automation), nullptr));

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, to_pixels(config.width), to_pixels(config.height));
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_accept_focus(window_, TRUE);
  // Decides whether the window takes the focus when it appears; it can still be given the focus
  // later, whatever this says.
  gtk_window_set_focus_on_map(window_, config.focus);
  gtk_window_set_position(window_, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

  GdkGeometry geometry{};
  int hints = 0;
  // One limit may be set without the other, and the missing one gets a value that does not bind: a
  // minimum width of 640 alone gives 640 by 0, a maximum width of 1200 alone gives 1200 by
  // G_MAXSHORT.
  if (config.min_width || config.min_height) {
    geometry.min_width = to_pixels(config.min_width.value_or(0));
    geometry.min_height = to_pixels(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = to_pixels(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = to_pixels(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Showing a window does not show its children, so the view is shown here even when the window
  // itself stays hidden for now.
  gtk_widget_show(GTK_WIDGET(view_));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
  }
  events_ = engine.open_event_pump(label_, page_primitives());
}

AppWindow::~AppWindow() {
  // The pump goes first, since its primitives hold a bare `this`. Next come the timer and the
  // evaluations still running, which could also call back into this object.
  engine_.close_event_pump(*events_);
  if (pump_timer_ != 0) {
    g_source_remove(pump_timer_);
  }
  g_cancellable_cancel(cancellable_.get());
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(content_.get(),
                                                                std::string(kIpcChannel).c_str());
  // Null when on_destroy() has already run. Otherwise the handlers are disconnected before the
  // window is destroyed, or on_destroy() would report to the engine an object that is already
  // being destroyed.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void AppWindow::connect_signals() {
  connect(window_, "delete-event", &AppWindow::on_delete, this);
  connect(window_, "destroy", &AppWindow::on_destroy, this);
  connect(view_, "close", &AppWindow::on_view_close, this);
  connect(view_, "decide-policy", &AppWindow::on_decide_policy, this);
  connect(view_, "load-changed", &AppWindow::on_load_changed, this);
  connect(view_, "web-process-terminated", &AppWindow::on_web_process_terminated, this);
  // The signal detail limits the handler to messages of this channel; the name must be the one
  // registered in the constructor.
  std::string signal = "script-message-with-reply-received::" + std::string(kIpcChannel);
  connect(content_.get(), signal.c_str(), &AppWindow::on_message, this);
}

void AppWindow::load() { webkit_web_view_load_uri(view_, start_address_.c_str()); }

CallSource AppWindow::source() const {
  // The address is empty when the view is gone or has loaded nothing yet.
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  std::string url = uri != nullptr ? uri : "";
  // Braced initializers are evaluated from left to right, so the address is checked before `url`
  // is moved away.
  return CallSource{label_, label_, is_app_address(custom_scheme_origin, url), std::move(url)};
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Always handled here: the engine destroys the window itself when the program agrees.
  auto* window = static_cast<AppWindow*>(self);
  window->engine_.close_requested(window->label_);
  return TRUE;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Evaluations still running end as cancelled, and their completions then leave the pump alone.
  g_cancellable_cancel(self->cancellable_.get());
  g_signal_handlers_disconnect_by_data(self->view_, self);
  // Cleared before the engine is told, because the destructor may run inside that call and must
  // not destroy the window a second time. Nothing may touch `self` after it.
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->engine_.window_destroyed(*self);  // may end this object
}

void AppWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (self->engine_.config().automation) {
    // The WebDriver session ended; the driver kills the program shortly after.
    self->engine_.automation_closed();
    return;
  }
  self->engine_.close_requested(self->label_);
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about responses, are left to WebKit's default. The cast below
  // is valid only for the two types let through.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the application's own content and nothing else; new windows are never
  // opened (links meant for the browser go through the shell plugin).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      is_app_address(custom_scheme_origin, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Earlier stages still belong to the old document, and at the finished stage the new page may
  // already have registered listeners, which document_changed() would clear.
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old page's callback handles mean nothing there.
    static_cast<AppWindow*>(data)->events_->document_changed();
  }
}

void AppWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                          gpointer data) {
  // The dead process will not finish its batches, so the pump's count is reset here; otherwise it
  // could stay at its limit. The commit of the reload resets it once more.
  static_cast<AppWindow*>(data)->events_->document_changed();
  // The native side kept everything (running tunnels, their logs): a new page reads it back as
  // at start instead of leaving the window blank for good.
  webkit_web_view_reload(view);
}

gboolean AppWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // The bridge posts only text; anything else is answered as an unreadable message, without an
  // id since none can be read.
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup(""));
  self->engine_.receive_message(self->source(), text.get(),
                                self->replies_->sink(reply, jsc_value_get_context(value)));
  // TRUE tells WebKit that the message is taken; the answer goes through the reply object.
  return TRUE;
}

gboolean AppWindow::on_pump_timer(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Cleared before the pump runs, because timer_fired() can arm the next timer: clearing
  // afterwards would lose the new id, and arm_timer would try to remove the source that is now
  // firing.
  self->pump_timer_ = 0;
  self->events_->timer_fired();
  return G_SOURCE_REMOVE;
}

PagePrimitives AppWindow::page_primitives() {
  auto evaluate = [this](const std::string& script, std::function<void()> done) {
    // On false, `done` is dropped without being called, and the pump takes the batch off its count
    // itself.
    if (view_ == nullptr) {
      return false;
    }
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The C callback carries a single pointer, so `done` travels on the heap; taking it back
          // here frees it on every path, also when cancelled.
          std::unique_ptr<std::function<void()>> finished(
              static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            g_object_unref(value);
          }
          // Cancelled: the window has gone, and its pump with it.
          bool cancelled =
              error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          // A script that failed for another reason still counts as finished, or the pump would
          // wait for it until the document changes.
          if (!cancelled) {
            (*finished)();
          }
        },
        new std::function<void()>(std::move(done)));
    return true;
  };
  auto arm_timer = [this](std::chrono::milliseconds after) {
    // Keeps at most one timer pending. The id is nonzero only while its source exists, since
    // on_pump_timer() clears it.
    if (pump_timer_ != 0) {
      g_source_remove(pump_timer_);
    }
    pump_timer_ = g_timeout_add(static_cast<guint>(after.count()), &AppWindow::on_pump_timer, this);
  };
  return PagePrimitives{std::move(evaluate), std::move(arm_timer), BatchForm::json_argument};
}

}  // namespace veltrun::shell::gtk
