#pragma once
// What every backend of the engine does the same way: the run sequence (the configured windows,
// each page loading at once, then on_ready, then the loop; a failure there ends run() with exit
// code 101; a page's calls that arrive before on_ready has finished wait for it),
// the exit and close policy, the guards that keep the program's hooks from unwinding into the
// toolkit, and the call router with the event, dialog and shell plugins. A backend derives from
// it, supplies the toolkit primitives below and reports the toolkit's happenings through the
// "from the backend" calls; it decides nothing of its own.
//
// Threads: as Engine. post() and the answer sinks of receive_message are the only primitives
// called from other threads.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call_router.hpp"
#include "shell/dialog_plugin.hpp"
#include "shell/engine.hpp"
#include "shell/event_hub.hpp"
#include "shell/event_pump.hpp"
#include "shell/shell_plugin.hpp"
#include "shell/window_list.hpp"

namespace veltrun::shell {

// The tray's happenings as the backend reports them; the program's hooks are guarded already.
struct TrayHandlers {
  std::function<void(const TrayEvent&)> on_event;
  std::function<void(std::string_view item_id)> on_menu;
};

class EngineCore : public Engine {
 public:
  EngineCore(EngineConfig config, EngineHooks hooks);
  ~EngineCore() override;

  std::expected<void, std::string> create_window(const WindowConfig& config) final;
  bool close_window(std::string_view label) final;
  // The page of a hidden window gets its events only in full batches until it is shown again.
  bool show_window(std::string_view label) final;
  bool hide_window(std::string_view label) final;
  void request_exit(int code) final;
  std::expected<void, std::string> create_tray(const TrayConfig& config) final;
  int run() final;
  // Queues the event in the pump of every open page.
  void emit(std::string event, nlohmann::json payload) final;

  // From the backend, on the loop thread.
  // The user (or the page, or the window manager) asks to close the window.
  void close_requested(std::string_view label);
  // The window is gone and the backend has forgotten it; `last` when no window is left.
  void window_closed(bool last);
  // A message of the page: parsed, routed, answered through `answer` (any thread) with the
  // answer's text, which the backend hands to the page as it is.
  void receive_message(const CallSource& source, std::string_view text,
                       std::function<void(std::string answer)> answer);
  // The session or the system asks the program to end.
  void quit_requested();
  // The display is gone; called on the thread that found it so, and the process ends after.
  void display_lost();
  // Automation builds: the WebDriver session ended.
  void automation_closed();
  // The window's page gets the events from now on through a pump over `page`; the window
  // closes the pump when it ends, and none of `page`'s primitives is called after.
  std::shared_ptr<EventPump> open_event_pump(std::string label, PagePrimitives page);
  void close_event_pump(EventPump& pump);

  const EngineConfig& config() const { return config_; }

 protected:
  const EngineHooks& hooks() const { return hooks_; }

  // Toolkit primitives.
  // Builds the window with its web view; its page loads only with load_window(), which follows
  // at once.
  virtual std::expected<void, std::string> open_window(const WindowConfig& config) = 0;
  virtual std::expected<void, std::string> load_window(std::string_view label) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  // False when there is no such window.
  virtual bool show_toolkit_window(std::string_view label) = 0;
  virtual bool hide_toolkit_window(std::string_view label) = 0;
  // Runs `task` on the loop thread after what is queued there. Any thread.
  virtual void post(std::function<void()> task) = 0;
  // Runs the loop until quit_loop(). The core never calls run_loop() once it has quit.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  virtual std::expected<void, std::string> open_tray(const TrayConfig& config,
                                                     TrayHandlers handlers) = 0;
  // The plugins' desktop services.
  virtual void show_file_dialog(const CallSource& source, const FileDialog& dialog,
                                FileDialogDone done) = 0;
  virtual void show_message_dialog(const CallSource& source, const MessageDialog& dialog,
                                   MessageDialogDone done) = 0;
  // Launches the default handler of the address's scheme, settling `done` when it did or could
  // not; a backend whose launcher runs a loop of its own does it after the page's message.
  virtual void open_with_default_handler(const std::string& address, OpenDone done) = 0;
  virtual bool is_word_character(char32_t code_point) const = 0;

 private:
  void handle_exit_request(std::optional<int> code);
  // Runs a hook that is to end the program; unset or failing, the loop ends with code 0.
  void run_ending_hook(const std::function<void()>& hook);
  void finish(int code);
  // post() of a task that is dropped once the engine is gone.
  void post_while_alive(std::function<void()> task);
  // The listeners and queued events of the window's page; nullptr when there is no such window.
  EventHub* window_events(std::string_view label);

  EngineConfig config_;
  EngineHooks hooks_;
  CallRouter router_;
  WindowList<EventPump> pumps_;
  bool running_ = false;
  // The page's calls wait until on_ready has finished, for the commands rely on what it sets up.
  struct HeldMessage {
    CallSource source;
    std::string text;
    std::function<void(std::string answer)> answer;
  };
  bool ready_ = false;
  std::vector<HeldMessage> held_messages_;
  bool has_tray_ = false;
  std::optional<int> exit_code_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace veltrun::shell
