// The window, tray and exit decisions, over a real store in a temporary directory and an
// engine that only records.
#include "lib/app_handlers.hpp"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using shell::ButtonState;
using shell::CloseAction;
using shell::ExitDecision;
using shell::MouseButton;
using shell::TrayEvent;
using testing::FakeEngine;
using testing::TempDir;
using testing::write_file;

// Checks what each handler does to the engine, to the quitting flag and in its answer. Tray and
// session handlers act on a FakeEngine, whose list of calls is compared whole, so a missing, extra
// or reordered call fails. The window-close handler reads a real ConfigStore behind AppStateMutex
// and answers hide or close. The flag links them: quitting sets it, and from then on a close goes
// through and an exit is allowed.
const std::vector<std::string> kBroughtBack = {"show main", "unminimize main", "focus main"};

struct TrayCase {
  const char* name;
  TrayEvent event;
  bool brings_back;
};

TEST(TrayClick, OnlyTheLeftButtonGoingUpBringsTheWindowBack) {
  const TrayCase cases[] = {
      {"left up", {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up}, true},
      {"left down", {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down}, false},
      {"right up", {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up}, false},
      {"right down", {TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Down}, false},
      {"middle up", {TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {"double left", {TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const TrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, because the list of calls only grows.
    FakeEngine engine;
    handle_tray_click(engine, c.event);
    EXPECT_EQ(engine.calls, c.brings_back ? kBroughtBack : std::vector<std::string>{});
  }
}

// FakeEngine writes a call down before it answers whether the window exists, so the full list here
// means the handler went on after each false answer.
TEST(TrayClick, WithoutWindowMainEveryStepIsStillTriedAndNothingFails) {
  FakeEngine engine;
  engine.windows.clear();
  handle_tray_click(engine, {TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_EQ(engine.calls, kBroughtBack);
}

// The engine reads the flag at the moment of request_exit. If the flag were set afterwards, the
// line would end in `(not quitting)` even though the final load still gave true. Ids are compared
// exactly: `Quit` and `show ` with a trailing space do nothing.
TEST(TrayMenu, ShowBringsBackQuitSetsTheFlagBeforeAskingToExitOthersDoNothing) {
  struct Case {
    const char* id;
    std::vector<std::string> calls;
    bool quitting;
  };
  const Case cases[] = {
      {"show", kBroughtBack, false}, {"quit", {"request_exit 0 (quitting)"}, true},
      {"Quit", {}, false},           {"", {}, false},
      {"show ", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeEngine engine;
    std::atomic<bool> quitting{false};
    engine.watched_flag = &quitting;
    handle_tray_menu(engine, quitting, c.id);
    EXPECT_EQ(engine.calls, c.calls);
    EXPECT_EQ(quitting.load(), c.quitting);
  }
}

// A plain kill, the end of the login session or ^C is the tray's quit: the exit request that
// follows is honoured, and so stops every frpc.
TEST(SessionEnd, AQuitRequestSetsTheFlagBeforeAskingToExitWithZero) {
  FakeEngine engine;
  std::atomic<bool> quitting{false};
  engine.watched_flag = &quitting;
  handle_quit_request(engine, quitting);
  EXPECT_EQ(engine.calls, std::vector<std::string>{"request_exit 0 (quitting)"});
}

class MainWindowClose : public ::testing::Test {
 protected:
  // Declared before state, whose store is built from its path; members are initialised in the
  // order of declaration.
  TempDir dir;
  AppStateMutex state{AppState{.frpc_path = "", .store = ConfigStore(dir.path())}};
  std::atomic<bool> quitting{false};

  // The guard is a temporary that ends with the statement, so the lock is free again when the
  // handler under test wants it.
  void settings(const AppSettings& s) { ASSERT_TRUE(state.lock().value()->store.save_settings(s)); }
  // The exception destroys the guard during unwinding, and that marks the state as poisoned. The
  // catch keeps the exception from failing the test itself.
  void poison() {
    try {
      auto guard = state.lock();
      throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state.poisoned());
  }
};

TEST_F(MainWindowClose, HidesWhenMinimiseToTrayIsOnAndStaysRunning) {
  settings({.frpc_path = "", .minimize_to_tray = true, .frp_token = std::nullopt});
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Hide);
  EXPECT_FALSE(quitting.load());
}

TEST_F(MainWindowClose, ClosesAndQuitsWhenMinimiseToTrayIsOff) {
  settings({.frpc_path = "", .minimize_to_tray = false, .frp_token = std::nullopt});
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Close);
  EXPECT_TRUE(quitting.load());
}

// Both closes share one state, so a value remembered from the first would make the second answer
// Hide.
TEST_F(MainWindowClose, ReadsTheSettingsAfreshAtEveryClose) {
  settings({.frpc_path = "", .minimize_to_tray = true, .frp_token = std::nullopt});
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Hide);
  settings({.frpc_path = "", .minimize_to_tray = false, .frp_token = std::nullopt});
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Close);
}

// The second text is valid JSON and says false, yet the window still hides: with frpcPath null the
// settings are refused as a whole, and no single field is taken from them.
TEST_F(MainWindowClose, HidesWhenTheSettingsCannotBeReadOrAreMissing) {
  for (const char* content :
       {"{not json", "{\"frpcPath\": null, \"minimizeToTray\": false}", "\xff\xfe"}) {
    SCOPED_TRACE(content);
    write_file(dir / "settings.json", content);
    EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Hide);
    EXPECT_FALSE(quitting.load());
  }
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Hide);  // defaults: minimise on
}

// The saved settings alone would close the window, so Hide can only come from the poisoned lock.
TEST_F(MainWindowClose, HidesWhenTheLockIsPoisoned) {
  settings({.frpc_path = "", .minimize_to_tray = false, .frp_token = std::nullopt});
  poison();
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Hide);
  EXPECT_FALSE(quitting.load());
}

// The broken file and the poisoned lock would each lead to Hide on their own. Close therefore
// shows that the flag is looked at before either of them.
TEST_F(MainWindowClose, OnceQuittingTheCloseGoesThroughWithoutReadingAnything) {
  write_file(dir / "settings.json", "{not json");  // would hide if it were read
  poison();
  quitting = true;
  EXPECT_EQ(on_main_window_event(quitting, state), CloseAction::Close);
  EXPECT_TRUE(quitting.load());
}

// The stop callback counts its calls. The count is compared right after on_run_event returns, so
// an allowed exit has run the stop exactly once by then, and a refused one has left the tunnels
// alone.
TEST(RunEvent, AnExitIsRefusedUntilQuittingAndThenWaitsForTheStopOfEveryTunnel) {
  struct Case {
    bool quitting;
    std::optional<int> code;
    ExitDecision decision;
    int stops;
  };
  const Case cases[] = {
      {false, 0, ExitDecision::Prevent, 0},
      {false, std::nullopt, ExitDecision::Prevent, 0},
      {true, 0, ExitDecision::Allow, 1},
      {true, std::nullopt, ExitDecision::Allow, 1},  // after the last window closed
      {true, 3, ExitDecision::Allow, 1},             // the code is not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.quitting) + " " + (c.code ? std::to_string(*c.code) : "none"));
    std::atomic<bool> quitting{c.quitting};
    int stops = 0;
    EXPECT_EQ(on_run_event(quitting, c.code, [&] { ++stops; }), c.decision);
    EXPECT_EQ(stops, c.stops);
  }
}

}  // namespace
}  // namespace veltrun
