// The engine core's run sequence, exit and close policy and hook guards, through a backend that
// only records what it is asked to do. Its loop runs the posted tasks, then the test's steps,
// and "runs dry" when neither is left: the run would have gone on.
#include "shell/engine_core.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell {
namespace {

// Stands in for a toolkit: windows are entries in a map, the loop is a pair of queues, and what
// the engine asks for is written to the log in order. The engine's own sequence, policy and guards
// come from the base class, so the tests exercise them unchanged. Everything runs on the test's
// thread, and run() returns when the loop was told to quit, when it has nothing left to do, or
// when the start failed.
class FakeBackend final : public EngineCore {
 public:
  FakeBackend(EngineConfig config, EngineHooks hooks)
      : EngineCore(std::move(config), std::move(hooks)) {}

  std::vector<std::string> log;
  std::deque<std::function<void(FakeBackend&)>> steps;  // run by the loop, one at a time
  std::map<std::string, bool, std::less<>> windows;     // label -> shown
  // Set before run() to make windows fail to open. open_window then returns before it records
  // anything, so a failed window leaves neither a map entry nor a log line.
  std::optional<std::string> open_failure;
  bool ran_dry = false;
  std::map<std::string, std::shared_ptr<EventPump>, std::less<>> pumps;  // by window label

  bool has_window(std::string_view label) const override { return windows.contains(label); }
  bool show_toolkit_window(std::string_view label) override { return set_shown(label, true); }
  bool hide_toolkit_window(std::string_view label) override { return set_shown(label, false); }
  bool unminimize_window(std::string_view label) override { return has_window(label); }
  bool focus_window(std::string_view label) override { return has_window(label); }

  // Needs a tray created first, since the handlers called here and in tray_menu arrive through
  // open_tray.
  void tray_click() { tray_.on_event(TrayEvent{}); }
  void tray_menu(std::string_view id) { tray_.on_menu(id); }

 protected:
  std::expected<void, std::string> open_window(const WindowConfig& config) override {
    if (open_failure) return std::unexpected(*open_failure);
    windows[config.label] = true;
    log.push_back("open " + config.label);
    // The page runs a batch as soon as the loop comes to it.
    PagePrimitives page{
        [this, label = config.label](const std::string&, std::function<void()> done) {
          log.push_back("batch to " + label);
          // Completion is posted rather than called, so the pump hears of it on a later turn of
          // the loop and not inside its own send.
          post(std::move(done));
          return true;
        },
        [this, label = config.label](std::chrono::milliseconds) {
          // The timer is noted but does not fire. A test that wants to see a batch go out must
          // therefore fill it, not wait for its delay.
          log.push_back("timer for " + label);
        }};
    pumps[config.label] = open_event_pump(config.label, std::move(page));
    return {};
  }
  std::expected<void, std::string> load_window(std::string_view label) override {
    log.push_back("load " + std::string(label));
    return {};
  }
  // An unknown label changes nothing. The label is read again after the entries are erased, so it
  // must not be a view of a key in either map.
  void destroy_window(std::string_view label) override {
    // As a toolkit does: the window goes, then the engine hears of it.
    if (auto found = windows.find(label); found != windows.end()) {
      // Erased before window_closed is told whether any window remains. With the entry still
      // there, closing the last window would report that one was left.
      windows.erase(found);
      // Not checked for a missing entry, because open_window adds the window and its pump
      // together.
      auto pump = pumps.find(label);
      close_event_pump(*pump->second);
      pumps.erase(pump);
      log.push_back("destroy " + std::string(label));
      window_closed(windows.empty());
    }
  }
  void post(std::function<void()> task) override { posted_.push_back(std::move(task)); }
  // Posted tasks go before steps, so the work a step sets off is finished before the next step
  // looks at the result. The quit flag is tested between items, so whatever is queued behind the
  // item that quits stays unrun.
  void run_loop() override {
    log.push_back("loop");
    while (!quit_) {
      if (!posted_.empty()) {
        // Moved out and popped before it runs, so a task may post further tasks while it is
        // running.
        auto task = std::move(posted_.front());
        posted_.pop_front();
        task();
      } else if (!steps.empty()) {
        auto step = std::move(steps.front());
        steps.pop_front();
        step(*this);
      } else {
        // Tells a run that was left going from one that ended: the return value of run() alone
        // does not show the difference.
        ran_dry = true;
        return;
      }
    }
  }
  void quit_loop() override {
    // Sets a flag and returns, so the task or step that asked to quit still runs to its end.
    quit_ = true;
    log.push_back("quit");
  }
  std::expected<void, std::string> open_tray(const TrayConfig& config,
                                             TrayHandlers handlers) override {
    tray_ = std::move(handlers);
    log.push_back("tray " + config.id);
    return {};
  }
  void show_file_dialog(const CallSource&, const FileDialog&, FileDialogDone) override {}
  void show_message_dialog(const CallSource&, const MessageDialog&, MessageDialogDone) override {}
  void open_with_default_handler(const std::string&, OpenDone done) override { done({}); }
  bool is_word_character(char32_t) const override { return true; }

 private:
  // Returns false for a label without a window, rather than adding an entry as operator[] would.
  bool set_shown(std::string_view label, bool shown) {
    auto found = windows.find(label);
    if (found == windows.end()) return false;
    found->second = shown;
    return true;
  }

  std::deque<std::function<void()>> posted_;
  bool quit_ = false;
  TrayHandlers tray_;
};

EngineConfig one_window() {
  EngineConfig config;
  config.windows.push_back(WindowConfig{});  // "main"
  return config;
}

// The code the exit hook sees when the last window closes. It differs from 0, which is a code that
// somebody asked for.
std::optional<int> no_code() { return std::nullopt; }

TEST(EngineCore, RunsWindowsWithTheirPagesThenReadyThenTheLoop) {
  EngineHooks hooks;
  // The hook is built before the engine it writes to, so it goes through a pointer that is filled
  // in once the engine exists and before run() calls the hook.
  std::vector<std::string>* log = nullptr;
  hooks.on_ready = [&](Engine& engine) -> std::expected<void, std::string> {
    log->push_back("ready");
    WindowConfig extra;
    extra.label = "extra";
    return engine.create_window(extra);  // loads at once too
  };
  FakeBackend engine(one_window(), std::move(hooks));
  log = &engine.log;
  engine.steps.push_back([](FakeBackend& backend) {
    WindowConfig late;
    late.label = "late";
    EXPECT_TRUE(backend.create_window(late));   // loads at once
    // The refusal comes before the backend is asked, as the expected log holds a single "open
    // late".
    EXPECT_FALSE(backend.create_window(late));  // one window per label
  });
  engine.steps.push_back([](FakeBackend& backend) { backend.request_exit(4); });
  EXPECT_EQ(engine.run(), 4);
  // "extra" is opened from the ready hook, so its lines stand before "loop"; "late" is opened by a
  // step and comes after it. The configured window is loaded before the ready hook runs.
  EXPECT_EQ(engine.log,
            (std::vector<std::string>{"open main", "load main", "ready", "open extra", "load extra",
                                      "loop", "open late", "load late", "quit"}));
}

TEST(EngineCore, APageCallWaitsUntilReadyHasFinished) {
  // A backend may deliver a page's message while on_ready still runs (WebView2 pumps messages
  // while it creates a web view); the commands rely on what on_ready sets up.
  std::vector<std::string> seen;
  std::vector<std::string> answers;
  EngineHooks hooks;
  hooks.dispatch = [&](std::string_view command, CallArgs, Responder&& responder) {
    seen.push_back("dispatch " + std::string(command));
    responder.resolve_json("null");
  };
  FakeBackend* backend = nullptr;
  hooks.on_ready = [&](Engine&) -> std::expected<void, std::string> {
    // The message comes in before "ready" is recorded. It has to be held and dispatched later:
    // dispatching it at once would reverse the order checked below, and dropping it would leave
    // the answers empty.
    backend->receive_message(CallSource{"main", "main", true, "veltrun://localhost/"},
                             R"([1,"frpc_status",{"id":"a"}])",
                             [&](std::string answer) { answers.push_back(std::move(answer)); });
    seen.push_back("ready");
    return {};
  };
  FakeBackend engine(one_window(), std::move(hooks));
  backend = &engine;
  engine.steps.push_back([](FakeBackend& b) { b.request_exit(0); });
  EXPECT_EQ(engine.run(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "dispatch frpc_status"}));
  EXPECT_EQ(answers, (std::vector<std::string>{"[1,true,null]"}));
}

TEST(EngineCore, AFailedStartEndsTheRunWithCode101) {
  // Each row fails the start in another way, and the log shows how far it got. An error returned
  // by the ready hook and an exception thrown from it give the same kind of line, with the
  // exception's text in place of the error. A thrown value that is no std::exception, such as the
  // 7, has no text and becomes "unknown failure".
  struct Case {
    std::string label;
    std::optional<std::string> open_failure;
    std::function<std::expected<void, std::string>(Engine&)> on_ready;
    std::string line;  // on standard error
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"setup error",
       std::nullopt,
       [](Engine&) -> std::expected<void, std::string> { return std::unexpected("no tray"); },
       "Failed to setup app: error encountered during setup hook: no tray\n",
       {"open main", "load main"}},
      {"setup throws",
       std::nullopt,
       [](Engine&) -> std::expected<void, std::string> {
         throw std::runtime_error("failed to resolve app data dir");
       },
       "Failed to setup app: error encountered during setup hook: failed to resolve app data "
       "dir\n",
       {"open main", "load main"}},
      {"setup throws no exception",
       std::nullopt,
       [](Engine&) -> std::expected<void, std::string> { throw 7; },
       "Failed to setup app: error encountered during setup hook: unknown failure\n",
       {"open main", "load main"}},
      {"window fails",
       "no screen",
       [](Engine&) -> std::expected<void, std::string> {
         // Windows are opened before the ready hook runs, so a window that fails must end the
         // start without reaching this hook.
         ADD_FAILURE() << "ready without its window";
         return {};
       },
       "Failed to create window main: no screen\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHooks hooks;
    hooks.on_ready = c.on_ready;
    std::vector<std::string> told;  // the program shows it where nobody reads standard error
    hooks.on_start_failed = [&told](std::string line) { told.push_back(std::move(line)); };
    FakeBackend engine(one_window(), std::move(hooks));
    // Windows are opened inside run(), so setting the failure after construction is early enough.
    engine.open_failure = c.open_failure;
    ::testing::internal::CaptureStderr();
    const int code = engine.run();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    // The hook gets the same line as standard error, its newline included, and gets it once.
    EXPECT_EQ(told, std::vector<std::string>{c.line});
    EXPECT_EQ(code, 101);
    EXPECT_EQ(engine.log, c.log);  // no page loaded, no loop
  }
}

TEST(EngineCore, ExitRequestsAskTheProgramAndEndTheRunWithTheirCode) {
  using Decide = std::function<ExitDecision(std::optional<int>)>;
  struct Case {
    std::string label;
    std::function<void(FakeBackend&)> trigger;
    Decide decide;                  // unset: no hook
    std::optional<int> code;        // the run's code; nothing when the run goes on
    std::optional<int> asked = {};  // the code the hook saw
  };
  const auto allow = [](std::optional<int>) { return ExitDecision::Allow; };
  const auto prevent = [](std::optional<int>) { return ExitDecision::Prevent; };
  // A hook that throws does not hold up the exit: the row using it expects the requested code 5,
  // as if the hook had allowed it.
  const auto fail = [](std::optional<int>) -> ExitDecision { throw std::runtime_error("x"); };
  const auto request = [](int code) { return [code](FakeBackend& e) { e.request_exit(code); }; };
  const auto close_last = [](FakeBackend& e) { e.close_window("main"); };
  // A request passes its code to the hook and, if allowed, out of run(). Closing the last window
  // passes no code, and the run then ends with 0. A prevented exit leaves the loop going until it
  // runs dry.
  const std::vector<Case> cases = {
      {"request, no hook", request(3), nullptr, 3},
      {"request allowed", request(0), allow, 0, 0},
      {"request prevented", request(0), prevent, std::nullopt, 0},
      {"request, hook throws", request(5), fail, 5, 5},
      {"last window closed, allowed", close_last, allow, 0, no_code()},
      {"last window closed, prevented", close_last, prevent, std::nullopt, no_code()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHooks hooks;
    std::vector<std::optional<int>> asked;
    if (c.decide) {
      hooks.on_exit_requested = [&](std::optional<int> code) {
        asked.push_back(code);
        return c.decide(code);
      };
    }
    FakeBackend engine(one_window(), std::move(hooks));
    engine.steps.push_back(c.trigger);
    const int code = engine.run();
    EXPECT_EQ(engine.ran_dry, !c.code.has_value());
    // A run that went on has no expected code, so its return value is not compared.
    if (c.code) {
      EXPECT_EQ(code, *c.code);
    }
    if (c.decide) {
      // Compares the whole list, so a hook asked twice for one exit fails as well as one asked
      // with the wrong code.
      EXPECT_EQ(asked, std::vector<std::optional<int>>{c.asked});
    }
  }
}

TEST(EngineCore, TheCloseHookDecidesAndAFailingOneKeepsTheWindow) {
  struct Case {
    std::string label;
    std::function<CloseAction(std::string_view)> hook;  // unset: no hook
    // Three outcomes in one value: nothing for a closed window, false for a hidden one and true
    // for one left as it was.
    std::optional<bool> shown;                          // nothing: the window is gone
  };
  // A throwing close hook leaves the window open and shown, so a failure in the program does not
  // cost the user the window. This is the reverse of the exit hook, where a failure lets the exit
  // go ahead.
  const std::vector<Case> cases = {
      {"no hook closes", nullptr, std::nullopt},
      {"close", [](std::string_view) { return CloseAction::Close; }, std::nullopt},
      {"hide", [](std::string_view) { return CloseAction::Hide; }, false},
      {"keep", [](std::string_view) { return CloseAction::Keep; }, true},
      {"hook throws", [](std::string_view) -> CloseAction { throw std::runtime_error("poisoned"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EngineHooks hooks;
    std::vector<std::string> asked;
    if (c.hook) {
      hooks.on_close_requested = [&](std::string_view label) {
        asked.emplace_back(label);
        return c.hook(label);
      };
    }
    // Closing the only window leads to an exit request. Refusing it makes the run end by running
    // dry in the closing rows too, as it does in the others.
    hooks.on_exit_requested = [](std::optional<int>) { return ExitDecision::Prevent; };
    FakeBackend engine(one_window(), std::move(hooks));
    engine.steps.push_back([](FakeBackend& e) { e.close_requested("main"); });
    engine.run();
    if (c.hook) {
      EXPECT_EQ(asked, std::vector<std::string>{"main"});
    }
    if (c.shown) {
      ASSERT_TRUE(engine.has_window("main"));
      EXPECT_EQ(engine.windows["main"], *c.shown);
    } else {
      EXPECT_FALSE(engine.has_window("main"));
    }
  }
  FakeBackend engine(one_window(), EngineHooks{});
  // A label without a window is reported by the return value, and this works on an engine that has
  // not been run.
  EXPECT_FALSE(engine.close_window("other"));
}

TEST(EngineCore, QuitTriggersRunTheirHookOrEndTheLoopWithCodeZero) {
  struct Case {
    std::string label;
    bool automation;  // the WebDriver session ended, else the session or a signal asks
    std::function<void()> hook;
    bool ends;
  };
  int calls = 0;
  const auto count = [&] { ++calls; };
  const auto fail = [&] {
    ++calls;
    throw std::runtime_error("x");
  };
  // A hook that returns takes over, and the loop goes on until the program itself asks for its
  // exit. A missing or throwing hook ends the loop, so a broken program can still be made to quit.
  const std::vector<Case> cases = {
      {"quit, no hook", false, nullptr, true},
      {"quit, hook", false, count, false},  // the program asks for its exit itself
      {"quit, hook throws", false, fail, true},
      {"automation, no hook", true, nullptr, true},
      {"automation, hook", true, count, false},
      {"automation, hook throws", true, fail, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    calls = 0;
    EngineHooks hooks;
    (c.automation ? hooks.on_automation_close : hooks.on_quit_requested) = c.hook;
    // These triggers end the loop directly, without asking for permission to exit, so a call to
    // this hook fails the test.
    hooks.on_exit_requested = [](std::optional<int>) -> ExitDecision {
      ADD_FAILURE() << "an exit request";
      return ExitDecision::Allow;
    };
    FakeBackend engine(one_window(), std::move(hooks));
    engine.steps.push_back(
        [&](FakeBackend& e) { c.automation ? e.automation_closed() : e.quit_requested(); });
    // The code is 0 in the rows that run dry as well, which is why the next line has to tell the
    // two apart.
    EXPECT_EQ(engine.run(), 0);
    EXPECT_EQ(engine.ran_dry, !c.ends);
    EXPECT_EQ(calls, c.hook ? 1 : 0);
  }
}

TEST(EngineCore, AnEventReachesThePageOfEveryOpenWindow) {
  EngineConfig config = one_window();
  WindowConfig second;
  second.label = "second";
  config.windows.push_back(second);
  FakeBackend engine(std::move(config), {});
  // A full batch goes at once, without waiting for its delay.
  auto emit_a_batch = [](FakeBackend& backend) {
    // Sends exactly as many events as a batch may hold, so the last one fills it.
    for (std::size_t n = 0; n < BatchLimits{}.max_events; ++n) backend.emit("e", n);
  };
  engine.steps.push_back([&](FakeBackend& backend) {
    // Done in a step because the pumps exist only once run() has opened the windows. Each pump's
    // hub gets its own listener.
    for (auto& [label, pump] : backend.pumps) pump->hub().listen("e", 1);
    emit_a_batch(backend);
  });
  // One window remains, so this close leads to no exit request and the run needs the explicit one
  // at the end. The completions of the first batches were posted, so they have run by now and the
  // next burst finds the pumps free.
  engine.steps.push_back([](FakeBackend& backend) { backend.close_window("second"); });
  engine.steps.push_back(emit_a_batch);
  engine.steps.push_back([](FakeBackend& backend) { backend.request_exit(0); });
  EXPECT_EQ(engine.run(), 0);
  EXPECT_EQ(engine.log,
            (std::vector<std::string>{"open main", "load main", "open second", "load second",
                                      "loop", "batch to main", "batch to second", "destroy second",
                                      "batch to main", "quit"}));
}

TEST(EngineCore, AHiddenWindowsPageHearsALoneEventOnlyOnceShown) {
  EngineHooks hooks;
  hooks.on_close_requested = [](std::string_view) { return CloseAction::Hide; };
  FakeBackend engine(one_window(), std::move(hooks));
  std::ptrdiff_t before_show = 0;
  engine.steps.push_back([](FakeBackend& backend) {
    backend.pumps.at("main")->hub().listen("e", 1);
    // Asks the close hook, which answers Hide: the window and its pump stay, and the listener
    // added above stays with them.
    backend.close_window("main");
  });
  engine.steps.push_back([](FakeBackend& backend) { backend.emit("e", 1); });
  engine.steps.push_back([&](FakeBackend& backend) {
    // Marks the end of the log just before the window is shown, so that what was logged while
    // hidden can be told from what showing it sets off.
    before_show = std::ssize(backend.log);
    backend.show_window("main");
  });
  engine.steps.push_back([](FakeBackend& backend) { backend.request_exit(0); });
  EXPECT_EQ(engine.run(), 0);
  EXPECT_EQ(engine.windows.at("main"), true);
  const std::vector<std::string> hidden(engine.log.begin(), engine.log.begin() + before_show);
  // Neither a batch nor a timer appears, so the event emitted while hidden was held back
  // completely.
  EXPECT_EQ(hidden, (std::vector<std::string>{"open main", "load main", "loop"}));
  // Shown, the event goes at once or on its delay, depending on how long the steps took.
  const std::string next = engine.log.at(static_cast<std::size_t>(before_show));
  EXPECT_TRUE(next == "batch to main" || next == "timer for main") << next;
}

TEST(EngineCore, ThrowingNoticeHooksChangeNothing) {
  EngineHooks hooks;
  std::vector<std::string> heard;
  hooks.on_tray_event = [&](const TrayEvent&) {
    heard.push_back("click");
    throw std::runtime_error("x");
  };
  hooks.on_tray_menu = [&](std::string_view id) {
    heard.emplace_back(id);
    // Not a std::exception, so a guard that caught only those would let it through.
    throw 1;
  };
  hooks.on_display_lost = [&] {
    heard.push_back("display lost");
    throw std::runtime_error("x");
  };
  FakeBackend engine(one_window(), std::move(hooks));
  TrayConfig tray;
  tray.id = "main-tray";
  ASSERT_TRUE(engine.create_tray(tray));
  // The first tray keeps its id, and a second one with the same id is refused with an error
  // instead of replacing it.
  auto again = engine.create_tray(tray);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the tray icon main-tray already exists");

  // No run is needed, as these calls go straight to the hooks. An exception that got out of one
  // would end the test here, so reaching the check below with three entries shows that each hook
  // ran once and was contained.
  engine.tray_click();
  engine.tray_menu("quit");
  engine.display_lost();
  EXPECT_EQ(heard, (std::vector<std::string>{"click", "quit", "display lost"}));
}

}  // namespace
}  // namespace veltrun::shell
