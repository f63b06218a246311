/*
 * Runs the application on GTK: it owns the web context, the main loop, the windows and the tray,
 * and carries out the engine core's requests on them. create_engine prepares the process first
 * (fonts, GTK, icon) and then builds the engine, because web processes inherit the environment of
 * that moment. Windows are addressed by label, looked up anew for each request, so a window that
 * has gone is simply not found. A destroyed window reports back through window_destroyed, which
 * takes it off the list and tells the core.
 */
#include "shell/gtk/gtk_engine.hpp"

#include <future>
#include <utility>

#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/default_handler.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/pixbuf.hpp"

namespace veltrun::shell::gtk {

namespace {

// "0.1.0" as its three numbers; missing or unreadable parts count as 0.
void parse_version(const std::string& text, guint64 (&parts)[3]) {
  // For "0.1.0" the starts are 0, 2 and 4, and each number stops at its dot. In "2.5" no dot
  // follows the 5, so start becomes 4, past the size of 3, and the third part stays 0. A start
  // equal to the size, as after "1.", reads the terminating null and gives 0.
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

// The parameters are moved into the base first and are empty shells afterwards; the body therefore
// reads config and hooks through this->.
GtkEngine::GtkEngine(EngineConfig config, EngineHooks hooks, std::optional<FontEnvironment> fonts)
    : EngineCore(std::move(config), std::move(hooks)),
      font_environment_(std::move(fonts)),
      web_context_(webkit_web_context_new_ephemeral()),
      loop_(g_main_loop_new(nullptr, FALSE)) {
  register_asset_scheme(web_context_.get(), this->hooks().assets);

  if (this->config().automation) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    connect(web_context_.get(), "automation-started", &GtkEngine::on_automation_started, this);
  }

  // The callbacks capture this, so the watch must not outlive the engine; the destructor drops it
  // first.
  session_end_ =
      std::make_unique<SessionEndWatch>([this] { quit_requested(); }, [this] { display_lost(); });
}

// What can call back into the engine is cut off before anything is taken down: the session watch,
// then the signals with this as their data. The windows are let go while the web context, a
// member, and the loop still exist.
GtkEngine::~GtkEngine() {
  session_end_.reset();
  g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  tray_.reset();
  windows_.take_all().clear();
  g_main_loop_unref(loop_);
}

// Signals are connected only after make_shared has returned, since connect_signals needs an object
// already owned by a shared_ptr. The page is not loaded here; that waits for load_window.
std::expected<void, std::string> GtkEngine::open_window(const WindowConfig& config) {
  auto window = std::make_shared<AppWindow>(*this, config);
  window->connect_signals();
  windows_.add(std::move(window));
  return {};
}

// An unknown label is not an error: the window may have been closed between opening and loading.
std::expected<void, std::string> GtkEngine::load_window(std::string_view label) {
  if (AppWindow* window = find(label)) {
    window->load();
  }
  return {};
}

// Only the GTK window is destroyed here. The list entry is removed by window_destroyed, the same
// way for every cause of destruction.
void GtkEngine::destroy_window(std::string_view label) {
  if (GtkWindow* window = gtk_window_of(label)) {
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

AppWindow* GtkEngine::find(std::string_view label) const { return windows_.find(label); }

// Null in two cases: no window has the label, or its AppWindow is still listed but its GTK window
// is gone.
GtkWindow* GtkEngine::gtk_window_of(std::string_view label) const {
  AppWindow* window = find(label);
  return window != nullptr ? window->window() : nullptr;
}

bool GtkEngine::has_window(std::string_view label) const { return find(label) != nullptr; }

// As with the three methods below, the result tells whether there was a window to act on, not
// whether its state changed: showing a visible window also gives true.
bool GtkEngine::show_toolkit_window(std::string_view label) {
  GtkWindow* window = gtk_window_of(label);
  if (window != nullptr) gtk_widget_show(GTK_WIDGET(window));
  return window != nullptr;
}

bool GtkEngine::hide_toolkit_window(std::string_view label) {
  GtkWindow* window = gtk_window_of(label);
  if (window != nullptr) gtk_widget_hide(GTK_WIDGET(window));
  return window != nullptr;
}

bool GtkEngine::unminimize_window(std::string_view label) {
  GtkWindow* window = gtk_window_of(label);
  if (window != nullptr) gtk_window_deiconify(window);
  return window != nullptr;
}

// Presenting also shows a hidden window, besides raising it and asking for the focus.
bool GtkEngine::focus_window(std::string_view label) {
  GtkWindow* window = gtk_window_of(label);
  if (window != nullptr) gtk_window_present(window);
  return window != nullptr;
}

void GtkEngine::post(std::function<void()> task) { post_to_loop(std::move(task)); }

void GtkEngine::run_loop() { g_main_loop_run(loop_); }

void GtkEngine::quit_loop() { g_main_loop_quit(loop_); }

std::expected<void, std::string> GtkEngine::open_tray(const TrayConfig& config,
                                                      TrayHandlers handlers) {
  // The parameter hides the member function of the same name, so the identifier is read through
  // this->.
  auto tray = make_tray(config, std::move(handlers), this->config().identifier);
  if (!tray) {
    return std::unexpected(tray.error());
  }
  // Reached only on success; if a new tray cannot be made, one already open stays.
  tray_ = std::move(*tray);
  return {};
}

void GtkEngine::show_file_dialog(const CallSource& source, const FileDialog& dialog,
                                 FileDialogDone done) {
  // The gtk:: qualifier is needed: inside this method the bare name finds the member, not the free
  // function of dialogs.hpp. A null parent is allowed.
  gtk::show_file_dialog(gtk_window_of(source.window_label), dialog, std::move(done));
}

void GtkEngine::show_message_dialog(const CallSource& source, const MessageDialog& dialog,
                                    MessageDialogDone done) {
  gtk::show_message_dialog(gtk_window_of(source.window_label), dialog, std::move(done));
}

void GtkEngine::open_with_default_handler(const std::string& address, OpenDone done) {
  // The user's programs get the font configuration they had, not this program's rules.
  done(launch_default_handler(address, font_environment_));
}

bool GtkEngine::is_word_character(char32_t code_point) const {
  return gtk::is_word_character(code_point);
}

// The window leaves the list before window_closed runs, so the core no longer finds it by label
// when it reacts.
void GtkEngine::window_destroyed(AppWindow& window) { window_closed(windows_.remove(window)); }

// Runs when a WebDriver session begins, which needs automation enabled in the configuration. The
// name and version are what the session reports as the browser's.
void GtkEngine::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
  auto* self = static_cast<GtkEngine*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->config().product_name.c_str());
  guint64 version[3];
  parse_version(self->config().version, version);
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info.
  webkit_application_info_unref(info);
  connect(session, "create-web-view", &GtkEngine::on_create_web_view, self);
}

WebKitWebView* GtkEngine::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The driver works on the window the program already has; it never gets a new one.
  auto* self = static_cast<GtkEngine*>(data);
  WebKitWebView* view = nullptr;
  // for_each visits every window, so the null test is what keeps the first live one. With no live
  // window the result is null.
  self->windows_.for_each([&](AppWindow& window) {
    if (view == nullptr && window.alive()) view = window.view();
  });
  return view;
}

}  // namespace veltrun::shell::gtk

namespace veltrun::shell {

std::expected<std::unique_ptr<Engine>, std::string> create_engine(EngineConfig config,
                                                                  EngineHooks hooks) {
  // Fontconfig's start-up takes some milliseconds: the rules are worked out while GTK starts.
  std::future<std::optional<gtk::FontEnvironment>> fonts;
  if (hooks.font_stacks) {
    // The task takes copies of the callback and the identifier, because config is changed below
    // while the thread may still be running.
    fonts = std::async(std::launch::async, [stacks = hooks.font_stacks, id = config.identifier] {
      return gtk::write_missing_font_rules(stacks(), id);
    });
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    // Leaving here still waits for the font task, as the future of std::async blocks in its
    // destructor.
    return std::unexpected("cannot open the display");
  }
  if (!config.product_name.empty()) {
    g_set_application_name(config.product_name.c_str());
  }
  if (config.default_window_icon) {
    if (auto icon = gtk::pixbuf_from_rgba(*config.default_window_icon)) {
      gtk_window_set_default_icon(icon.get());
    }
    config.default_window_icon.reset();  // the pixels belong to the caller
  }
  // Named before the web context exists: each of its processes inherits the environment.
  std::optional<gtk::FontEnvironment> font_rules = fonts.valid() ? fonts.get() : std::nullopt;
  // fonts.get() has waited for the task, which itself reads FONTCONFIG_FILE, so the variable is
  // not changed under it. Without rules the environment stays as it was.
  if (font_rules) gtk::use_font_rules(*font_rules);
  return std::make_unique<gtk::GtkEngine>(std::move(config), std::move(hooks),
                                          std::move(font_rules));
}

}  // namespace veltrun::shell
