#include "shell/gtk/gtk_engine.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "shell/app_url.hpp"
#include "shell/event_plugin.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/dialog_plugin.hpp"
#include "shell/gtk/pixbuf.hpp"
#include "shell/gtk/shell_plugin.hpp"

namespace veltrun::shell::gtk {

namespace {

// "0.1.0" as its three numbers; missing or unreadable parts count as 0.
void parse_version(const std::string& text, guint64 (&parts)[3]) {
  std::size_t start = 0;
  for (guint64& part : parts) {
    part = 0;
    if (start <= text.size()) {
      part = g_ascii_strtoull(text.c_str() + start, nullptr, 10);
      std::size_t dot = text.find('.', start);
      start = dot == std::string::npos ? text.size() + 1 : dot + 1;
    }
  }
}

}  // namespace

GtkEngine::GtkEngine(EngineConfig config, EngineHooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      router_(hooks_.authority, hooks_.dispatch),
      web_context_(webkit_web_context_new_ephemeral()) {
  if (!config_.product_name.empty()) {
    g_set_application_name(config_.product_name.c_str());
  }
  if (config_.default_window_icon) {
    if (auto icon = pixbuf_from_rgba(*config_.default_window_icon)) {
      gtk_window_set_default_icon(icon.get());
    }
    config_.default_window_icon.reset();  // the pixels belong to the caller
  }

  register_asset_scheme(web_context_.get(), hooks_.assets);

  add_event_plugin(router_, EventPluginHost{
                                [this](const CallSource& source) -> EventHub* {
                                  AppWindow* window = find(source.window_label);
                                  return window != nullptr ? &window->events() : nullptr;
                                },
                                [this](std::string event, nlohmann::json payload) {
                                  emit(std::move(event), std::move(payload));
                                },
                            });
  add_dialog_plugin(router_, *this);
  add_shell_plugin(router_, config_.plugins.contains("shell") ? config_.plugins["shell"]
                                                             : nlohmann::json());

  if (config_.automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    connect(web_context_.get(), "automation-started", &GtkEngine::on_automation_started, this);
  }

  session_end_ = std::make_unique<SessionEndWatch>(
      [this] { run_ending_hook(hooks_.on_quit_requested); },
      [this] {
        if (hooks_.on_display_lost) hooks_.on_display_lost();
      });
}

GtkEngine::~GtkEngine() {
  session_end_.reset();
  alive_.reset();
  g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  tray_.reset();
  std::vector<std::shared_ptr<AppWindow>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
  }
}

std::expected<void, std::string> GtkEngine::create_window(const WindowConfig& config) {
  if (find(config.label) != nullptr) {
    return std::unexpected("a window with the label " + config.label + " already exists");
  }
  auto window = std::make_shared<AppWindow>(*this, config);
  window->connect_signals();
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(window);
  }
  if (loaded_) {
    window->load();
  }
  return {};
}

AppWindow* GtkEngine::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label && window->alive()) {
      return window.get();
    }
  }
  return nullptr;
}

bool GtkEngine::has_window(std::string_view label) const { return find(label) != nullptr; }

bool GtkEngine::show_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) {
    return false;
  }
  gtk_widget_show(GTK_WIDGET(window->window()));
  return true;
}

bool GtkEngine::hide_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) {
    return false;
  }
  gtk_widget_hide(GTK_WIDGET(window->window()));
  return true;
}

bool GtkEngine::unminimize_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) {
    return false;
  }
  gtk_window_deiconify(window->window());
  return true;
}

bool GtkEngine::focus_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) {
    return false;
  }
  gtk_window_present(window->window());
  return true;
}

bool GtkEngine::close_window(std::string_view label) {
  AppWindow* window = find(label);
  if (window == nullptr) {
    return false;
  }
  window->request_close();
  return true;
}

void GtkEngine::emit(std::string event, nlohmann::json payload) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    window->queue_event(event, payload);
  }
}

void GtkEngine::request_exit(int code) {
  post_to_loop([alive = std::weak_ptr<bool>(alive_), this, code] {
    if (!alive.expired()) {
      handle_exit_request(code);
    }
  });
}

std::expected<void, std::string> GtkEngine::create_tray(const TrayConfig& config) {
  if (tray_) {
    return std::unexpected("the tray icon " + config.id + " already exists");
  }
  TrayCallbacks callbacks{
      [this](const TrayEvent& event) {
        if (hooks_.on_tray_event) {
          try {
            hooks_.on_tray_event(event);
          } catch (...) {
            // A gesture the program failed to handle changes nothing.
          }
        }
      },
      [this](std::string_view id) {
        if (hooks_.on_tray_menu) {
          try {
            hooks_.on_tray_menu(id);
          } catch (...) {
          }
        }
      },
  };
  auto tray = make_tray(config, std::move(callbacks), config_.identifier);
  if (!tray) {
    return std::unexpected(tray.error());
  }
  tray_ = std::move(*tray);
  return {};
}

void GtkEngine::window_destroyed(AppWindow& window) {
  std::shared_ptr<AppWindow> keep;  // released after the lock
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& held) { return held.get() == &window; });
    if (it != windows_.end()) {
      keep = std::move(*it);
      windows_.erase(it);
    }
    last = windows_.empty();
  }
  if (last && running_) {
    post_to_loop([alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.expired()) {
        handle_exit_request(std::nullopt);
      }
    });
  }
}

void GtkEngine::handle_exit_request(std::optional<int> code) {
  if (!running_) {
    return;
  }
  ExitDecision decision = ExitDecision::Allow;
  if (hooks_.on_exit_requested) {
    try {
      decision = hooks_.on_exit_requested(code);
    } catch (...) {
      decision = ExitDecision::Allow;  // an exit the program asked for still happens
    }
  }
  if (decision == ExitDecision::Allow) {
    finish(code.value_or(0));
  }
}

void GtkEngine::finish(int code) {
  if (!exit_code_) {
    exit_code_ = code;
  }
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
  }
}

void GtkEngine::run_ending_hook(const std::function<void()>& hook) {
  if (hook) {
    try {
      hook();
      return;
    } catch (...) {
    }
  }
  finish(0);
}

void GtkEngine::automation_close() { run_ending_hook(hooks_.on_automation_close); }

void GtkEngine::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
  auto* self = static_cast<GtkEngine*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config_.product_name.c_str());
  guint64 version[3];
  parse_version(self->config_.version, version);
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  connect(session, "create-web-view", &GtkEngine::on_create_web_view, self);
}

WebKitWebView* GtkEngine::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The driver works on the window the program already has; it never gets a new one.
  auto* self = static_cast<GtkEngine*>(data);
  std::lock_guard lock(self->windows_mutex_);
  for (const auto& window : self->windows_) {
    if (window->alive()) {
      return window->view();
    }
  }
  return nullptr;
}

int GtkEngine::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  running_ = true;
  for (const WindowConfig& window : config_.windows) {
    if (auto created = create_window(window); !created) {
      std::fprintf(stderr, "Failed to create window %s: %s\n", window.label.c_str(),
                   created.error().c_str());
      return 101;
    }
  }
  if (hooks_.on_ready) {
    std::expected<void, std::string> ready;
    try {
      ready = hooks_.on_ready(*this);
    } catch (const std::exception& error) {
      ready = std::unexpected(error.what());
    } catch (...) {
      ready = std::unexpected("unknown failure");
    }
    if (!ready) {
      std::fprintf(stderr,
                   "Failed to setup app: error encountered during setup hook: %s\n",
                   ready.error().c_str());
      return 101;
    }
  }
  loaded_ = true;
  {
    std::vector<std::shared_ptr<AppWindow>> windows;
    {
      std::lock_guard lock(windows_mutex_);
      windows = windows_;
    }
    for (const auto& window : windows) {
      window->load();
    }
  }
  if (!exit_code_) {
    g_main_loop_run(loop_);
  }
  running_ = false;
  return exit_code_.value_or(0);
}

}  // namespace veltrun::shell::gtk

namespace veltrun::shell {

std::expected<std::unique_ptr<Engine>, std::string> create_engine(EngineConfig config,
                                                                  EngineHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open the display");
  }
  return std::make_unique<gtk::GtkEngine>(std::move(config), std::move(hooks));
}

}  // namespace veltrun::shell
