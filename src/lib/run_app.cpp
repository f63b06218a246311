#include "lib/run_app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/stop_all.hpp"
#include "lib/app_handlers.hpp"
#include "lib/dispatcher.hpp"
#include "lib/engine_event_sink.hpp"
#include "lib/is_quitting.hpp"
#include "lib/setup_app.hpp"
#include "lib/startup_context.hpp"
#include "platform/start_failure.hpp"
#include "platform/webview_runtime.hpp"
#include "shell/engine.hpp"

namespace veltrun {
namespace {

constexpr std::string_view kStartFailedTitle = "Veltrun";
constexpr std::string_view kRuntimeMissingTitle = "WebView2 运行时缺失";
constexpr std::string_view kRuntimeMissingText =
    "本应用需要 Microsoft Edge WebView2 运行时才能运行。\n\n"
    "请使用 *_setup.exe 安装程序进行安装，它会自动安装 WebView2。";

// How long the exit waits for output readers still draining a pipe after every frpc ended.
constexpr std::chrono::milliseconds kReaderDrainTime{2000};

// How long the exit waits for command tasks still running: well over the second a cancelled
// cloud request takes to end.
constexpr std::chrono::milliseconds kTaskPatience{5000};

constexpr int kExitRuntimeMissing = 1;
constexpr int kExitStartFailed = 101;

void print_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Ends the process where it stands. A task blocked for good (in a data file that never
// answers) cannot be joined, and were it to wake while the engine and the dispatcher are torn
// down, it would answer into what is gone.
[[noreturn]] void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int start_failed(std::string_view line) {
  print_error(line);
  show_start_failure(kStartFailedTitle, line);
  return kExitStartFailed;
}

}  // namespace

int run_app(std::span<const char* const> args) {
  if (!webview_runtime_installed()) {
    show_error_message_box(kRuntimeMissingTitle, kRuntimeMissingText);
    return kExitRuntimeMissing;
  }

  QuitFlag is_quitting = make_quit_flag();

  auto startup = build_startup_context(shell::automation_requested(args));
  if (!startup) return start_failed(startup.error());

  // Never freed: see EngineEventSink.
  auto* events = new EngineEventSink();
  ManagedState managed;
  std::unique_ptr<CommandDispatcher> dispatcher;
  shell::Engine* engine_ref = nullptr;
  std::optional<std::string> start_failure;

  shell::EngineHooks hooks = std::move(startup->hooks);
  // The engine's own line of a window it could not make or of a failed set-up.
  hooks.on_start_failed = [&](std::string line) { start_failure = std::move(line); };
  hooks.on_ready = [&](shell::Engine& engine) -> std::expected<void, std::string> {
    auto setup =
        setup_app(engine, platform_setup_inputs(startup->identifier, startup->default_window_icon));
    if (!setup) return std::unexpected(std::move(setup.error()));
    managed = std::move(*setup);
    dispatcher = std::make_unique<CommandDispatcher>(CommandContext{
        .state = *managed.app_state, .events = *events, .resource_dir = managed.resource_dir});
    return {};
  };
  // The engine holds every page call until on_ready has made the dispatcher.
  hooks.dispatch = [&](std::string_view name, shell::CallArgs call_args,
                       shell::Responder&& responder) {
    dispatch_shell_call(*dispatcher, name, std::move(call_args), std::move(responder));
  };
  hooks.on_close_requested = [&](std::string_view label) {
    if (label != kMainWindow || !managed.main_close_handler) return shell::CloseAction::Close;
    return on_main_window_event(*is_quitting, *managed.app_state);
  };
  hooks.on_exit_requested = [quit = is_quitting](std::optional<int> code) {
    return on_run_event(*quit, code, stop_all_tunnels);
  };
  hooks.on_tray_event = [&](const shell::TrayEvent& event) {
    handle_tray_click(*engine_ref, event);
  };
  hooks.on_tray_menu = [&](std::string_view item) {
    handle_tray_menu(*engine_ref, *is_quitting, item);
  };
  hooks.on_quit_requested = [&] { handle_quit_request(*engine_ref, *is_quitting); };
  hooks.on_display_lost = [&] { handle_display_lost(*is_quitting, stop_all_tunnels); };
  // Automation builds: the end of the WebDriver session is a quit. The driver kills the
  // program soon after, so every frpc is stopped here already, before the exit request.
  hooks.on_automation_close = [&] {
    is_quitting->store(true, std::memory_order_seq_cst);
    stop_all_tunnels();
    engine_ref->request_exit(0);
  };

  auto engine = shell::create_engine(std::move(startup->engine_config), std::move(hooks));
  if (!engine) return start_failed(build_failed_line(engine.error()));
  engine_ref = engine->get();
  events->open(*engine_ref);

  int code = (*engine)->run();

  // The exit handler has stopped every frpc. Tasks already taken still finish, and one of
  // them may have started a frpc after that stop: stop again once they have ended, so no
  // frpc outlives the program. One that has not ended by then does not keep the program.
  const bool tasks_ended = !dispatcher || dispatcher->stop(kTaskPatience);
  if (tasks_ended && dispatcher) dispatcher->shutdown();
  stop_all_tunnels();
  (void)wait_for_output_readers(kReaderDrainTime);
  events->close();
  if (!tasks_ended) end_process_now(code);
  engine->reset();
  // Shown once every window is gone, so that the box is all that is left of the program.
  if (start_failure) show_start_failure(kStartFailedTitle, *start_failure);
  return code;
}

}  // namespace veltrun
