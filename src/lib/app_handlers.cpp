/*
 * Turns tray, close, quit and exit events into engine calls around one shared flag, `is_quitting`,
 * which this code sets but never clears. While it is false, a close may become a hide and an exit
 * is refused; once it is true, both go ahead. Whatever wants the program to end must therefore set
 * the flag before the exit request is handled.
 */
#include "lib/app_handlers.hpp"

namespace veltrun {

void bring_back_main_window(shell::Engine& engine) {
  (void)engine.show_window(kMainWindow);
  (void)engine.unminimize_window(kMainWindow);
  (void)engine.focus_window(kMainWindow);
}

void handle_tray_click(shell::Engine& engine, const shell::TrayEvent& event) {
  // Press and release differ only in `state`; testing for Up makes one click act once.
  if (event.kind == shell::TrayEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up) {
    bring_back_main_window(engine);
  }
}

void handle_tray_menu(shell::Engine& engine, std::atomic<bool>& is_quitting,
                      std::string_view item_id) {
  if (item_id == kTrayShowItem) {
    bring_back_main_window(engine);
  } else if (item_id == kTrayQuitItem) {
    handle_quit_request(engine, is_quitting);
  }
}

void handle_quit_request(shell::Engine& engine, std::atomic<bool>& is_quitting) {
  // Stored before the request exists, so the exit handler always sees it.
  is_quitting.store(true, std::memory_order_seq_cst);
  engine.request_exit(0);
}

void handle_display_lost(std::atomic<bool>& is_quitting, const std::function<void()>& stop_all) {
  is_quitting.store(true, std::memory_order_seq_cst);
  stop_all();
}

shell::CloseAction on_main_window_event(std::atomic<bool>& is_quitting, AppStateMutex& state) {
  if (is_quitting.load(std::memory_order_seq_cst)) return shell::CloseAction::Close;

  bool hide = true;  // a poisoned lock or an unreadable file keeps the program in the tray
  {
    auto guard = state.lock();
    if (guard) {
      // The event-loop thread never waits for the token's secret store.
      auto settings = (*guard)->store.load_settings_without_token();
      if (settings) hide = settings->minimize_to_tray;
    }
  }
  if (hide) return shell::CloseAction::Hide;
  // Must be set before Close is returned: the exit request that follows goes to on_run_event,
  // which refuses it while the flag is false, leaving the program running without its window.
  is_quitting.store(true, std::memory_order_seq_cst);
  return shell::CloseAction::Close;
}

shell::ExitDecision on_run_event(const std::atomic<bool>& is_quitting, std::optional<int> code,
                                 const std::function<void()>& stop_all) {
  (void)code;
  if (!is_quitting.load(std::memory_order_seq_cst)) return shell::ExitDecision::Prevent;
  // Runs before Allow is returned, because the exit goes ahead on that answer.
  stop_all();
  return shell::ExitDecision::Allow;
}

}  // namespace veltrun
