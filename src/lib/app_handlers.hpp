#pragma once
// What the program does with the user's window and tray gestures and with exit requests. Plain
// functions on the event-loop thread over the engine and the shared state, so each decision can
// be checked without a display.
//
//   hooks.on_tray_event       = [&](auto& e) { handle_tray_click(engine, e); };
//   hooks.on_tray_menu        = [&](auto id) { handle_tray_menu(engine, *quit, id); };
//   hooks.on_close_requested  = [&](auto label) { return on_main_window_event(*quit, state); };
//   hooks.on_exit_requested   = [&](auto code) { return on_run_event(*quit, code); };
//   hooks.on_quit_requested   = [&] { handle_quit_request(engine, *quit); };
//   hooks.on_display_lost     = [&] { handle_display_lost(*quit, stop_all_tunnels); };
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/app_state.hpp"
#include "shell/engine.hpp"

namespace veltrun {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayShowItem = "show";
inline constexpr std::string_view kTrayQuitItem = "quit";

// Shows window "main", takes it out of the minimised state and focuses it; each step's failure
// (no such window) is ignored.
void bring_back_main_window(shell::Engine& engine);

// A left click on the tray icon, when the button goes up, brings window "main" back; every
// other tray event does nothing.
void handle_tray_click(shell::Engine& engine, const shell::TrayEvent& event);

// "show" brings window "main" back; "quit" sets `is_quitting` and asks the engine to exit with
// code 0; any other id does nothing.
void handle_tray_menu(shell::Engine& engine, std::atomic<bool>& is_quitting,
                      std::string_view item_id);

// The session or the system asks the program to end (a plain kill, the end of the login
// session, ^C): the same quit as the tray's "quit", so every frpc is stopped on the way out
// and the exit code is 0.
void handle_quit_request(shell::Engine& engine, std::atomic<bool>& is_quitting);

// The display is gone and the process ends as soon as this returns, without the exit path:
// `is_quitting` is set and `stop_all` runs to completion here.
void handle_display_lost(std::atomic<bool>& is_quitting, const std::function<void()>& stop_all);

// A close request of window "main". Once quitting, the window closes. Otherwise settings.json
// is read afresh under the AppState lock (a blocking wait): the window hides when
// minimizeToTray is true, when the lock is poisoned and when the file cannot be read; else
// `is_quitting` is set and the window closes (the engine then raises the exit request).
shell::CloseAction on_main_window_event(std::atomic<bool>& is_quitting, AppStateMutex& state);

// An exit request. Refused while `is_quitting` is clear (the program stays in the tray).
// Otherwise `stop_all` runs to completion on this thread (every frpc terminated and reaped)
// and the exit goes ahead; the code the request carries is not looked at.
shell::ExitDecision on_run_event(const std::atomic<bool>& is_quitting, std::optional<int> code,
                                 const std::function<void()>& stop_all);

}  // namespace veltrun
