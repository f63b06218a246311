/*
 * Drives a program's life from its configured windows to its exit code, deciding policy here and
 * leaving the toolkit work to the backend's virtual primitives. run() creates the windows, calls
 * on_ready, replays the page messages held back until then and enters the loop. Page messages go
 * through the router to the plugins or the program's dispatch hook, and emitted events go to the
 * pumps. Closing the last window or calling request_exit() leads to handle_exit_request(), which
 * asks the program's hook, while the ending hooks bypass that question. Both paths stop in
 * finish(), which records the code run() returns.
 */
#include "shell/engine_core.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "shell/bridge_protocol.hpp"
#include "shell/event_plugin.hpp"
#include "shell/shell_plugin.hpp"

namespace veltrun::shell {

namespace {

constexpr int kStartFailed = 101;

// The hooks are the program's code; a throwing gesture or notice hook changes nothing.
template <typename Hook, typename... Args>
void call_guarded(const Hook& hook, Args&&... args) {
  if (!hook) return;
  try {
    hook(std::forward<Args>(args)...);
  } catch (...) {
  }
}

// The hook's decision: `unset` when there is no hook, `failed` when it throws.
template <typename Result, typename Hook, typename... Args>
Result decide(const Hook& hook, Result unset, Result failed, Args&&... args) {
  // A missing hook and a throwing one are told apart because the answers can differ: for a close
  // request the first gives Close, the second Keep.
  if (!hook) return unset;
  try {
    return hook(std::forward<Args>(args)...);
  } catch (...) {
    return failed;
  }
}

std::expected<void, std::string> run_ready_hook(const EngineHooks& hooks, Engine& engine) {
  if (!hooks.on_ready) return {};
  try {
    return hooks.on_ready(engine);
  } catch (const std::exception& error) {
    // The message becomes the result's own string within this return, while the exception that
    // owns the characters still exists.
    return std::unexpected(error.what());
  } catch (...) {
    return std::unexpected("unknown failure");
  }
}

// Gives a JSON null when the plugin has no entry, so the plugin has to accept null as its
// settings.
nlohmann::json plugin_settings(const EngineConfig& config, const char* name) {
  auto found = config.plugins.find(name);
  return found != config.plugins.end() ? *found : nlohmann::json();
}

}  // namespace

// The router is built from hooks_, not from the parameter, which has been moved from by then. This
// relies on hooks_ being declared before router_ in the class.
EngineCore::EngineCore(EngineConfig config, EngineHooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      router_(hooks_.authority, hooks_.dispatch) {
  // The plugins reach the backend's primitives only once the engine runs, when it is whole.
  add_event_plugin(
      router_, EventPluginHost{
                   [this](const CallSource& source) { return window_events(source.window_label); },
                   [this](std::string event, nlohmann::json payload) {
                     emit(std::move(event), std::move(payload));
                   },
               });
  add_dialog_plugin(
      router_,
      DialogPluginHost{
          [this](const CallSource& source, const FileDialog& dialog, FileDialogDone done) {
            show_file_dialog(source, dialog, std::move(done));
          },
          [this](const CallSource& source, const MessageDialog& dialog, MessageDialogDone done) {
            show_message_dialog(source, dialog, std::move(done));
          },
      });
  add_shell_plugin(
      router_, plugin_settings(config_, "shell"),
      ShellPluginHost{
          [this](const std::string& address, OpenDone done) {
            open_with_default_handler(address, std::move(done));
          },
          [this](char32_t code_point) { return is_word_character(code_point); },
      });
}

EngineCore::~EngineCore() = default;

std::expected<void, std::string> EngineCore::create_window(const WindowConfig& config) {
  if (has_window(config.label)) {
    return std::unexpected("a window with the label " + config.label + " already exists");
  }
  if (auto opened = open_window(config); !opened) {
    return opened;
  }
  // Marked unseen before the page loads, so a window that starts hidden has its events held to
  // full batches from the start.
  if (EventPump* pump = pumps_.find(config.label); pump != nullptr && !config.visible) {
    pump->set_page_seen(false);
  }
  // The page starts loading while on_ready still runs: the web process starts up meanwhile.
  return load_window(config.label);
}

bool EngineCore::close_window(std::string_view label) {
  if (!has_window(label)) {
    return false;
  }
  // The true below means only that the request was made: the hook may have hidden or kept the
  // window.
  close_requested(label);
  return true;
}

bool EngineCore::show_window(std::string_view label) {
  // What waited goes first, so that the page's first frame shown is up to date.
  if (EventPump* pump = pumps_.find(label)) {
    pump->set_page_seen(true);
  }
  return show_toolkit_window(label);
}

bool EngineCore::hide_window(std::string_view label) {
  // The window is hidden first, so if that fails its pump keeps delivering as for a visible page.
  if (!hide_toolkit_window(label)) {
    return false;
  }
  if (EventPump* pump = pumps_.find(label)) {
    pump->set_page_seen(false);
  }
  return true;
}

void EngineCore::request_exit(int code) {
  post_while_alive([this, code] { handle_exit_request(code); });
}

std::expected<void, std::string> EngineCore::create_tray(const TrayConfig& config) {
  if (has_tray_) {
    return std::unexpected("the tray icon " + config.id + " already exists");
  }
  TrayHandlers handlers{
      [this](const TrayEvent& event) { call_guarded(hooks_.on_tray_event, event); },
      [this](std::string_view id) { call_guarded(hooks_.on_tray_menu, id); },
  };
  auto opened = open_tray(config, std::move(handlers));
  // Set only on success, so a failed attempt can be repeated.
  has_tray_ = opened.has_value();
  return opened;
}

int EngineCore::run() {
  // Set before any window exists, because window_closed() and handle_exit_request() ignore what
  // happens while it is false.
  running_ = true;
  auto start_failed = [this](const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    call_guarded(hooks_.on_start_failed, line);
    running_ = false;
    return kStartFailed;
  };
  for (const WindowConfig& window : config_.windows) {
    if (auto created = create_window(window); !created) {
      return start_failed("Failed to create window " + window.label + ": " + created.error() +
                          "\n");
    }
  }
  if (auto ready = run_ready_hook(hooks_, *this); !ready) {
    return start_failed("Failed to setup app: error encountered during setup hook: " +
                        ready.error() + "\n");
  }
  // From here on messages go straight to the router. The held ones follow in arrival order, after
  // on_ready has set up what the commands need.
  ready_ = true;
  for (HeldMessage& held : std::exchange(held_messages_, {})) {
    receive_call_message(router_, held.source, held.text, std::move(held.answer));
  }
  // An ending hook may already have led to finish() during startup. Its quit_loop() came before
  // there was a loop to stop, so the loop must not be entered.
  if (!exit_code_) {
    run_loop();
  }
  running_ = false;
  return exit_code_.value_or(0);
}

void EngineCore::emit(std::string event, nlohmann::json payload) {
  // Passed on without moving, since the next pump needs the same event and payload.
  pumps_.for_each([&](EventPump& pump) { pump.queue(event, payload); });
}

std::shared_ptr<EventPump> EngineCore::open_event_pump(std::string label, PagePrimitives page) {
  auto pump =
      std::make_shared<EventPump>(std::move(label), std::move(page),
                                  [this](std::function<void()> task) { post(std::move(task)); });
  pumps_.add(pump);
  return pump;
}

void EngineCore::close_event_pump(EventPump& pump) {
  // Closed while still listed, so an emit() that finds it between these two steps meets a closed
  // pump.
  pump.close();
  pumps_.remove(pump);
}

EventHub* EngineCore::window_events(std::string_view label) {
  EventPump* pump = pumps_.find(label);
  return pump != nullptr ? &pump->hub() : nullptr;
}

void EngineCore::close_requested(std::string_view label) {
  // A failing hook must not lose the window.
  switch (decide(hooks_.on_close_requested, CloseAction::Close, CloseAction::Keep, label)) {
    case CloseAction::Close:
      destroy_window(label);
      break;
    case CloseAction::Hide:
      // Goes through hide_window(), not the toolkit primitive, so that the pump learns that the
      // page is out of sight.
      hide_window(label);
      break;
    case CloseAction::Keep:
      break;
  }
}

void EngineCore::window_closed(bool last) {
  if (last && running_) {
    // Posted, so the exit hook runs after the backend has finished closing the window. No code is
    // passed, which lets the hook tell this from request_exit(0).
    post_while_alive([this] { handle_exit_request(std::nullopt); });
  }
}

void EngineCore::receive_message(const CallSource& source, std::string_view text,
                                 std::function<void(std::string answer)> answer) {
  if (!ready_) {
    // The text is copied because the view is not kept past this call.
    held_messages_.push_back(HeldMessage{source, std::string(text), std::move(answer)});
    return;
  }
  receive_call_message(router_, source, text, std::move(answer));
}

void EngineCore::quit_requested() { run_ending_hook(hooks_.on_quit_requested); }

void EngineCore::display_lost() { call_guarded(hooks_.on_display_lost); }

void EngineCore::automation_closed() { run_ending_hook(hooks_.on_automation_close); }

void EngineCore::handle_exit_request(std::optional<int> code) {
  if (!running_) {
    return;
  }
  // An exit the program asked for still happens when its hook fails.
  if (decide(hooks_.on_exit_requested, ExitDecision::Allow, ExitDecision::Allow, code) ==
      ExitDecision::Allow) {
    finish(code.value_or(0));
  }
}

// A hook that returns normally leaves the loop running, so the program must then end itself, for
// example with request_exit().
void EngineCore::run_ending_hook(const std::function<void()>& hook) {
  if (hook) {
    try {
      hook();
      return;
    } catch (...) {
    }
  }
  finish(0);
}

void EngineCore::finish(int code) {
  // The first code wins: finish(3) followed by finish(0) still makes run() return 3.
  if (!exit_code_) {
    exit_code_ = code;
  }
  quit_loop();
}

void EngineCore::post_while_alive(std::function<void()> task) {
  // The weak pointer expires with the engine's alive_ member, so a task that runs later never
  // touches the captured engine. It does not keep the engine alive while the task runs.
  post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (!alive.expired()) {
      task();
    }
  });
}

}  // namespace veltrun::shell
