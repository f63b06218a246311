#pragma once
// The desktop shell as the program sees it: windows that each host one web view showing the
// application's own content, a bridge through which that content invokes commands and hears
// events, a tray icon with a menu, and the event loop. No toolkit type appears here: the engine
// core (engine_core.hpp) implements what every backend does the same way, over the primitives
// of the GTK backend (gtk/) on Linux and of a WebView2 backend on Windows.
//
// Threads: everything runs on the thread that calls run() (the event-loop thread) except
// emit(), request_exit() and Responder, which any thread may use. Every hook but
// on_display_lost is called on the event-loop thread. The engine must outlive every thread
// that still emits or settles.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call_args.hpp"
#include "shell/font_stacks.hpp"
#include "shell/responder.hpp"

namespace veltrun::shell {

// An image as four bytes per pixel (red, green, blue, alpha), rows top to bottom. The bytes
// only need to live for the call that takes the image; the engine keeps a copy.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  // A path of the application's own content; exactly "index.html" opens the root "/".
  std::string url = "index.html";
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
};

// What the page's calls are judged by: the window and web view they come from, and whether
// the calling page is the application's own content (else `url` says what it is).
struct CallSource {
  std::string window_label;
  std::string webview_label;
  bool app_content = false;
  std::string url;
};

struct Asset {
  std::vector<std::uint8_t> bytes;  // served as they are
  std::string content_type;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  enum class Kind { Click, DoubleClick };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayConfig {
  std::string id;
  RgbaImage icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
};

// What a close request of a window turns into.
enum class CloseAction {
  Close,  // the window closes (the last one closing raises an exit request)
  Hide,   // the close is refused and the window hidden
  Keep,   // the close is refused; nothing else happens
};

enum class ExitDecision { Allow, Prevent };

class Engine;

struct EngineHooks {
  // The application's own content: the request's URL path (still percent-encoded) to the file
  // served for it, or nothing (the request then fails).
  std::function<std::optional<Asset>(std::string_view request_path)> assets;
  // The font-family lists of the application's style sheets, asked once by a backend whose
  // web view looks up each name of a list in turn (GTK). Unset: none.
  std::function<std::vector<FontStack>()> font_stacks;
  // Whether a "plugin:" command may run for this caller. Unset: every plugin command is refused.
  std::function<bool(std::string_view command, const CallSource& source)> authority;
  // The program's own commands. The hook takes the responder for good and settles it once, from
  // any thread, a command it does not know included ("Command {} not found"). The arguments are
  // handed over, so the hook keeps them without a copy. Unset: every call is not found.
  std::function<void(std::string_view command, CallArgs args, Responder&& responder)> dispatch;
  // Runs once on the loop thread after the configured windows exist, while their pages load;
  // no call of a page reaches dispatch before it has finished. An error stops the program:
  // "Failed to setup app: error encountered during setup hook: " + the error, exit code 101.
  std::function<std::expected<void, std::string>(Engine&)> on_ready;
  // run() ends with exit code 101 because a configured window could not be made or on_ready
  // failed: `line` is what the engine wrote to standard error about it. Unset: nothing more.
  std::function<void(std::string line)> on_start_failed;
  // A close request of a window (the title bar, the window manager, the page). Unset: Close.
  std::function<CloseAction(std::string_view window_label)> on_close_requested;
  // An exit request: explicit (with its code) or after the last window closed (no code).
  // Unset: Allow. When allowed, run() returns the code, or 0 without one.
  std::function<ExitDecision(std::optional<int> code)> on_exit_requested;
  // The session or the system asks the program to end (POSIX: SIGTERM, SIGHUP or SIGINT;
  // Windows: the session ends). Unset: the loop ends with code 0 at once.
  std::function<void()> on_quit_requested;
  // The display is gone and the process ends right after this returns (exit code 1; on
  // Windows also when the loop can no longer be reached, exit code 0): the last chance to end
  // what must not outlive it. Called once, on the thread that found it so, with the loop
  // stopped in the middle of what it was doing.
  std::function<void()> on_display_lost;
  std::function<void(const TrayEvent&)> on_tray_event;
  std::function<void(std::string_view item_id)> on_tray_menu;
  // Automation builds only: the WebDriver session ended (the driver closes the web view and
  // kills the program soon after). Unset: the loop ends with code 0 at once.
  std::function<void()> on_automation_close;
};

struct EngineConfig {
  std::string identifier;             // "com.qelvo.veltrun"
  std::string product_name;           // "Veltrun"
  std::string version;                // "0.1.0"
  std::vector<WindowConfig> windows;  // created when run() starts, before on_ready
  std::optional<RgbaImage> default_window_icon;
  // Plugin settings by plugin name; the shell plugin reads {"open": true} under "shell".
  nlohmann::json plugins = nlohmann::json::object();
  // Let a WebDriver session drive the web views (automation builds with --automation only).
  bool automation = false;
};

class Engine {
 public:
  virtual ~Engine() = default;

  virtual std::expected<void, std::string> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Each returns false when there is no such window; callers may ignore it.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool hide_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  // The same as the user's close: it goes through on_close_requested.
  virtual bool close_window(std::string_view label) = 0;

  // Delivers the event to every listener of every page, in emission order. Any thread.
  virtual void emit(std::string event, nlohmann::json payload) = 0;
  // Raises an exit request with this code on the loop thread. Any thread.
  virtual void request_exit(int code) = 0;

  // One tray icon per engine; it stays until the engine ends.
  virtual std::expected<void, std::string> create_tray(const TrayConfig& config) = 0;

  // Creates the configured windows, runs on_ready, loads the pages and runs the loop until an
  // exit request is allowed. Returns the exit code.
  virtual int run() = 0;
};

// The backend of this platform; an error when it cannot start (no display).
std::expected<std::unique_ptr<Engine>, std::string> create_engine(EngineConfig config,
                                                                  EngineHooks hooks);

// True only in automation builds, when the arguments hold "--automation".
bool automation_requested(std::span<const char* const> args);

}  // namespace veltrun::shell
