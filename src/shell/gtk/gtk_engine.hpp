/*
 * Declares the class that carries out window, loop, tray and dialog work with GTK and WebKitGTK.
 * It derives from EngineCore: the protected overrides are the steps the core's interface leaves to
 * a backend, and windows are addressed by label throughout. The windows use the engine in turn,
 * through web_context() and window_destroyed(). Opening or loading a window and opening the tray
 * report failure as text in the result, while dialogs and the default handler take a callback for
 * theirs.
 */
#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the engine (internal to src/shell): the toolkit
// primitives under the engine core.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/engine_core.hpp"
#include "shell/gtk/app_window.hpp"
#include "shell/gtk/font_routes.hpp"
#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/session_end.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/window_list.hpp"

namespace veltrun::shell::gtk {

class GtkEngine final : public EngineCore {
 public:
  // `fonts`: the font rules, already named in the environment (see font_routes.hpp).
  GtkEngine(EngineConfig config, EngineHooks hooks, std::optional<FontEnvironment> fonts);
  ~GtkEngine() override;

  bool has_window(std::string_view label) const override;
  bool unminimize_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;

  // For the windows.
  WebKitWebContext* web_context() const { return web_context_.get(); }
  void window_destroyed(AppWindow& window);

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
  // GLib calls these two through plain C function pointers, so they are static and get the engine
  // back from the gpointer that comes last.
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

  AppWindow* find(std::string_view label) const;
  GtkWindow* gtk_window_of(std::string_view label) const;

  std::optional<FontEnvironment> font_environment_;
  // Declared ahead of windows_: members are destroyed in reverse order, so the window list goes
  // before this reference does.
  GObjectPtr<WebKitWebContext> web_context_;
  // A plain pointer, so unlike the smart pointers around it, it releases nothing by itself.
  GMainLoop* loop_ = nullptr;

  WindowList<AppWindow> windows_;

  std::unique_ptr<Tray> tray_;
  // As the last member it is destroyed first, so its signal sources and its X error handler are
  // gone before the tray and the window list are.
  std::unique_ptr<SessionEndWatch> session_end_;
};

}  // namespace veltrun::shell::gtk
