// A small program around the shell engine for the GUI tests: window "main" as the application
// has it, a placeholder page, a fake dispatcher, an authority that refuses what the real one
// refuses, and the program's window and tray behaviour in miniature. Everything the hooks see
// is appended to the log file (--log=PATH), one line each, so the test can follow it.
//
// Options: --automation (automation builds), --log=PATH, --no-tray, --close-quits (a close
// request quits, as the program does with minimise-to-tray off), --app-context (the window,
// the embedded front end and the command authority of the real application context instead
// of the placeholders).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "lib/startup_context.hpp"
#include "shell/call_texts.hpp"
#include "shell/engine.hpp"

namespace {

using veltrun::shell::Asset;
using veltrun::shell::CallSource;
using veltrun::shell::CloseAction;
using veltrun::shell::Engine;
using veltrun::shell::ExitDecision;
using veltrun::shell::MouseButton;
using veltrun::shell::Responder;
using veltrun::shell::TrayEvent;

// One link asks for a new window and the other stays in the same one, so both kinds of navigation
// can be tried. The span inside the first lets a click land on a child of the link and not on the
// link itself.
constexpr std::string_view index_page = R"html(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>Veltrun test page</title>
<script type="module" crossorigin src="/assets/app.js"></script>
</head>
<body>
<h1 id="title">测试页</h1>
<p><a id="outside" href="https://example.org/docs" target="_blank">outside <span id="inside">label</span></a></p>
<p><a id="same" href="https://example.org/same">same window</a></p>
</body>
</html>
)html";

// Sets a flag that a test can read to see that the module script was fetched and run.
constexpr std::string_view app_script = R"js(
window.moduleLoaded = true;
)js";

// One mutex covers both the stored lines and the file, so lines from different threads stay whole
// and stand in the same order in each.
class Log {
 public:
  // Appends, so several runs with one path continue the same log.
  void open(const std::string& path) { file_.open(path, std::ios::app); }
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
    if (file_) {
      file_ << text << '\n';
      // Flushed after each line so that a test following the file sees it at once, even while the
      // program is still running.
      file_.flush();
    }
  }
  nlohmann::json lines() {
    std::lock_guard lock(mutex_);
    // The JSON copy is made while the lock is still held, so the caller gets a list that later
    // lines do not change.
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::ofstream file_;
  std::vector<std::string> lines_;
};

Asset text_asset(std::string_view text, std::string type) {
  return Asset{std::vector<std::uint8_t>(text.begin(), text.end()), std::move(type)};
}

std::optional<Asset> lookup(std::string_view path) {
  if (path == "/assets/app.js") {
    // Browsers refuse to run a module script that does not come with a JavaScript type, so the
    // page depends on this one.
    return text_asset(app_script, "text/javascript");
  }
  return text_asset(index_page, "text/html");  // like the real set: unknown paths get the page
}

// What the real permission data refuses among the commands the tests use.
bool authority(std::string_view command, const CallSource& source) {
  // Both must hold: the window's label and that it shows the application's own content.
  if (source.window_label != "main" || !source.app_content) {
    return false;
  }
  return command != "plugin:window|set_title" && command != "plugin:dialog|confirm";
}

std::string button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "?";
}

std::vector<std::uint8_t> test_icon() {
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // A frame two pixels wide: columns and rows 0, 1, 30 and 31 are white and the rest blue.
      // With four bytes for each pixel the picture takes 32 * 32 * 4 = 4096 bytes, which must
      // agree with the size given to RgbaImage.
      bool border = x < 2 || y < 2 || x > 29 || y > 29;
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(border ? 255 : 30),
                                   static_cast<std::uint8_t>(border ? 255 : 120),
                                   static_cast<std::uint8_t>(border ? 255 : 220), 255});
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  Log log;
  bool tray = true;
  bool close_quits = false;
  bool app_context = false;
  // Unknown arguments are passed over. "--automation" is among them, because automation_requested
  // reads it from the same argv further down.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--log=")) {
      // Skips the six characters of "--log=", so "--log=/tmp/a.log" opens /tmp/a.log.
      log.open(std::string(arg.substr(6)));
    } else if (arg == "--no-tray") {
      tray = false;
    } else if (arg == "--close-quits") {
      close_quits = true;
    } else if (arg == "--app-context") {
      app_context = true;
    }
  }

  // Decides both the close and the exit hook: until it is set, a close only hides the window and
  // an exit is prevented. It is set by the tray's quit entry, by the automation close and, with
  // --close-quits, by a close request.
  std::atomic<bool> quitting{false};
  std::mutex workers_mutex;
  std::vector<std::thread> workers;
  // Null until the engine has been created, because the hooks must exist before it does. Hooks
  // that use it may therefore run only from run() on; on_ready takes the engine from its parameter
  // instead.
  Engine* engine_ref = nullptr;
  // Each task gets its own thread, kept in `workers` so that main can join it; a std::thread
  // destroyed while still joinable ends the program.
  auto on_worker = [&](auto task) {
    std::lock_guard lock(workers_mutex);
    workers.emplace_back(std::move(task));
  };
  const std::vector<std::uint8_t> icon = test_icon();

  veltrun::shell::EngineConfig config;
  config.identifier = "com.qelvo.veltrun";
  config.product_name = "Veltrun";
  config.version = "0.1.0";
  veltrun::shell::WindowConfig window;
  window.label = "main";
  window.title = "Veltrun";
  window.url = "index.html";
  window.width = 960;
  window.height = 640;
  window.min_width = 800;
  window.min_height = 500;
  config.windows.push_back(window);
  config.default_window_icon = veltrun::shell::RgbaImage{icon, 32, 32};
  config.plugins = {{"shell", {{"open", true}}}};
  config.automation = veltrun::shell::automation_requested({argv, static_cast<std::size_t>(argc)});

  veltrun::shell::EngineHooks hooks;
  hooks.assets = lookup;
  hooks.authority = authority;
  // A family no machine has, so that the web process always gets font rules.
  hooks.font_stacks = [] {
    return std::vector<veltrun::shell::FontStack>{{"Veltrun Test Missing Family", "monospace"}};
  };
  // Each branch either settles the responder or moves it into a worker, so a page's call does not
  // stay open. The workers take copies of the arguments, since the reference is good only during
  // this call.
  hooks.dispatch = [&](std::string_view command, const veltrun::shell::CallArgs& call_args,
                       Responder&& responder) {
    if (!std::holds_alternative<nlohmann::json>(call_args)) {
      return responder.reject("the test host's commands take no bytes");
    }
    const nlohmann::json& args = std::get<nlohmann::json>(call_args);
    if (command == "echo") {
      // Answered from another thread, as the program's command tasks do.
      on_worker([args, r = std::move(responder)]() mutable { r.resolve(args); });
      return;
    }
    if (command == "fail") {
      responder.reject(args.value("text", std::string("failed")));
      return;
    }
    if (command == "delay") {
      auto ms = args.value("ms", 0);
      on_worker([ms, args, r = std::move(responder)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        r.resolve(args);
      });
      return;
    }
    if (command == "drop") {
      // The responder is destroyed unsettled on the worker, which rejects the call; this shows the
      // page's side of a command that forgets to answer.
      on_worker([r = std::move(responder)]() mutable { (void)r; });
      return;
    }
    if (command == "emit_events") {
      // Emits from a worker thread, then answers: like frpc output readers.
      std::string event = args.value("event", std::string("host:ping"));
      int count = args.value("count", 1);
      // Using the engine from here is sound only because main joins the workers before it destroys
      // the engine. With a count of 3 the page gets seq 0, 1 and 2, and the call is answered after
      // the last emit.
      on_worker([&engine_ref, event, count, r = std::move(responder)]() mutable {
        for (int i = 0; i < count; ++i) {
          engine_ref->emit(event, {{"seq", i}, {"text", "行 " + std::to_string(i)}});
        }
        r.resolve(nullptr);
      });
      return;
    }
    if (command == "host_log") {
      // Lets the page read the same lines that go to the log file.
      responder.resolve(log.lines());
      return;
    }
    responder.reject(veltrun::shell::not_found_text(command));
  };
  hooks.on_ready = [&](Engine& engine) -> std::expected<void, std::string> {
    log.line("ready");
    if (!tray) {
      return {};
    }
    veltrun::shell::TrayConfig tray_config;
    tray_config.id = "main-tray";
    tray_config.icon = veltrun::shell::RgbaImage{icon, 32, 32};
    tray_config.menu = {{"show", "显示主窗口", true}, {"quit", "退出", true}};
    // A failure to create the tray is passed back to the engine as the result of this hook.
    return engine.create_tray(tray_config);
  };
  // Shown first, since a window that is hidden or minimised cannot usefully take the focus.
  auto bring_back = [&] {
    engine_ref->show_window("main");
    engine_ref->unminimize_window("main");
    engine_ref->focus_window("main");
  };
  hooks.on_close_requested = [&](std::string_view label) {
    log.line("close-requested " + std::string(label));
    if (close_quits) {
      // Set before the return value is worked out, so this close goes through and the exit request
      // after it is allowed as well.
      quitting = true;
    }
    return quitting ? CloseAction::Close : CloseAction::Hide;
  };
  hooks.on_exit_requested = [&](std::optional<int> code) {
    // A request without an exit code is logged as "none", which keeps it distinct from code 0.
    log.line("exit-requested " + (code ? std::to_string(*code) : std::string("none")));
    return quitting ? ExitDecision::Allow : ExitDecision::Prevent;
  };
  hooks.on_tray_event = [&](const TrayEvent& event) {
    std::string kind = event.kind == TrayEvent::Kind::DoubleClick ? "double" : "click";
    std::string state = event.state == veltrun::shell::ButtonState::Up ? "up" : "down";
    log.line("tray " + kind + " " + button_name(event.button) + " " + state);
    // A press and its release arrive as separate events and both are logged, but only the left
    // button's release brings the window back, so one click acts once.
    if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == veltrun::shell::ButtonState::Up) {
      bring_back();
    }
  };
  hooks.on_tray_menu = [&](std::string_view id) {
    log.line("menu " + std::string(id));
    if (id == "show") {
      bring_back();
    } else if (id == "quit") {
      // Must come before request_exit, because on_exit_requested reads the flag and would
      // otherwise prevent the exit.
      quitting = true;
      engine_ref->request_exit(0);
    }
  };
  hooks.on_automation_close = [&] {
    log.line("automation-close");
    // Same order as for the tray's quit entry: the flag first, then the request.
    quitting = true;
    engine_ref->request_exit(0);
  };

  // Declared before the engine, so whatever the context still holds after the moves below is
  // destroyed after it.
  std::optional<veltrun::StartupContext> startup;
  if (app_context) {
    // Takes the automation setting from the host's own configuration, which is replaced a few
    // lines further down.
    auto built = veltrun::build_startup_context(config.automation);
    if (!built) {
      std::fprintf(stderr, "test host: %s", built.error().c_str());
      return 101;
    }
    startup = std::move(*built);
    config = std::move(startup->engine_config);
    // Only these three hooks come from the real context. Dispatch, tray, close and exit stay the
    // host's, so the log and the test commands work the same with --app-context.
    hooks.assets = std::move(startup->hooks.assets);
    hooks.font_stacks = std::move(startup->hooks.font_stacks);
    hooks.authority = std::move(startup->hooks.authority);
  }

  auto engine = veltrun::shell::create_engine(std::move(config), std::move(hooks));
  if (!engine) {
    std::fprintf(stderr, "test host: %s\n", engine.error().c_str());
    return 101;
  }
  engine_ref = engine->get();
  // Blocks until the engine has finished; its result becomes the exit code of the program.
  int code = (*engine)->run();
  {
    // All workers end before the engine is destroyed, because they may still emit through it or
    // settle calls. A long "delay" therefore holds up the exit until its sleep is over.
    std::lock_guard lock(workers_mutex);
    for (std::thread& worker : workers) {
      worker.join();
    }
  }
  engine->reset();  // the tray's files go with it
  // Written after the engine is gone, so a test that sees this line knows the teardown is
  // complete.
  log.line("exit " + std::to_string(code));
  return code;
}
