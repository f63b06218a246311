#pragma once
// The compiled-in application configuration: identity, windows, app-level and security
// settings, build and bundle settings, and the configuration handed to each plugin.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app-config/url.hpp"

namespace veltrun {

// A window's address: an asset path of the application's own content, or an outside URL.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;  // "index.html" opens the root "/" of the asset set
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class Theme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct LogicalPoint {
  double x = 0;
  double y = 0;
};

struct WindowConfig {
  std::string label;
  std::string title;
  WindowUrl url;
  bool create = true;  // at start-up

  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool center = false;

  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool visible = true;
  bool focus = true;      // focused when created
  bool focusable = true;  // can take focus
  bool shadow = true;
  bool drag_drop_enabled = true;  // native file drag-and-drop handling
  bool general_autofill = true;
  bool link_previews = true;

  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool hidden_title = false, accept_first_mouse = false;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool use_https_scheme = false;  // serve application assets over an https origin
  bool javascript_disabled = false, input_accessory_view_disabled = false;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<Theme> theme;
  std::optional<bool> devtools;  // unset: the shell's default
  std::optional<BackgroundThrottling> background_throttling;

  std::optional<std::string> user_agent, window_classname, tabbing_identifier;
  std::optional<std::string> additional_browser_args, parent, proxy_url;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  std::optional<Rgba> background_color;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<LogicalPoint> traffic_light_position;
  std::optional<LogicalPoint> prevent_overflow;  // margin
  std::optional<std::string> activity_name, created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
};

enum class AppPattern { Plain, Isolation };

struct AssetProtocolConfig {
  bool enabled = false;  // access to local files from the web view
  std::vector<std::string> scope;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none: pages are served unchanged
  std::optional<std::string> dev_csp;  // for development runs
  bool freeze_prototype = false;
  std::vector<std::string> csp_modification_exemptions;
  std::map<std::string, std::string> headers;  // extra response headers
  AssetProtocolConfig asset_protocol;
  AppPattern pattern = AppPattern::Plain;
  std::vector<std::string> capabilities;  // none: the grants are compiled in resolved
};

struct AppSection {  // the "app" section: windows and security
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool with_global_api = false;  // no global script object of the shell
  bool has_tray_icon_config = false;
  bool macos_private_api = false;
  bool gtk_application_id = false;
};

struct BuildConfig {
  std::filesystem::path frontend_dist;  // relative to the configuration's directory
  Url dev_url;                          // development runs only
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::optional<std::string> runner;
  std::optional<std::vector<std::string>> features;
  std::vector<std::filesystem::path> additional_watch_folders;
};

struct WindowsBundleConfig {
  // A fixed WebView2 runtime shipped with the program; none: the installed runtime.
  std::optional<std::filesystem::path> fixed_webview_runtime;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::optional<std::string> publisher, homepage, copyright, license, category;
  std::optional<std::string> short_description, long_description;
  std::vector<std::string> file_associations, resources, external_bin;
  WindowsBundleConfig windows;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user application data directory
  AppSection app;
  BuildConfig build;
  BundleConfig bundle;
  nlohmann::json plugins = nlohmann::json::object();  // plugin name -> its configuration
};

}  // namespace veltrun
