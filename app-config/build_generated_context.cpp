#include <utility>

#include "app-config/app_context.hpp"
#include "app-config/default_window_icon.hpp"
#include "app-config/frontend_permissions.hpp"
#include "assets/frontend_assets.hpp"

namespace veltrun {
namespace {

constexpr const char* kProductName = "Veltrun";
constexpr const char* kVersion = VELTRUN_VERSION;  // the project's version, "0.1.0"
constexpr const char* kIdentifier = "com.qelvo.veltrun";
constexpr const char* kPackageName = "veltrun";
// Development runs may point the window at a front-end dev server instead of the asset set.
constexpr const char* kDevServerUrl = "http://localhost:5173";

WindowConfig main_window(const std::string& product_name) {
  WindowConfig w;
  w.label = "main";
  w.title = product_name;
  w.url = {WindowUrl::Kind::App, "index.html"};
  w.create = true;
  w.width = 960;
  w.height = 640;
  w.min_width = 800;
  w.min_height = 500;
  w.center = false;
  // Every other field keeps its declared default, which is this window's value.
  return w;
}

}  // namespace

std::expected<AppContext, std::string> build_generated_context() {
  // 1. Identity
  Config config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  // 2. Window "main"
  config.app.windows.push_back(main_window(config.product_name));

  // 3.-5. Build settings, then bundle settings
  auto dev_url = parse_url(kDevServerUrl);
  if (!dev_url) return std::unexpected("development server URL: " + dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = "../dist-web";
  config.bundle.icons = {"icons/icon.icns",     "icons/icon.ico",  "icons/icon.png",
                         "icons/32x32.png",     "icons/64x64.png", "icons/128x128.png",
                         "icons/128x128@2x.png"};

  // 6. Plugin configuration: only the shell facility has one; the dialog gets none.
  config.plugins = nlohmann::json::object();
  config.plugins["shell"] = {{"open", true}};

  // 8. Package information
  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected("package version: " + version.error());
  PackageInfo package{config.product_name, std::move(*version), "", "", kPackageName};

  // 9.-10. Permissions
  auto authority = build_command_authority();
  if (!authority) return std::unexpected("front-end permissions: " + authority.error());

  // 7. and 11. The context, with the asset set and the icon as the program's constant data
  return AppContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .authority = std::move(*authority),
      .assets = FRONTEND_ASSETS,
      .global_api_scripts = std::nullopt,
      .app_icon = std::nullopt,
      .default_window_icon =
          Image{kDefaultWindowIconSize, kDefaultWindowIconSize, kDefaultWindowIconRgba},
      .tray_icon = std::nullopt,
  };
}

}  // namespace veltrun
