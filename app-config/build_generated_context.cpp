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

std::expected<AppContext, std::string> build_generated_context(AssetSet assets) {
  // Identity first: the window title and the package name copy the product name.
  Config config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;

  config.app.windows.push_back(main_window(config.product_name));

  auto dev_url = parse_url(kDevServerUrl);
  if (!dev_url) return std::unexpected("development server URL: " + dev_url.error());
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = "../dist-web";
  config.bundle.icons = {"icons/icon.icns",     "icons/icon.ico",  "icons/icon.png",
                         "icons/32x32.png",     "icons/64x64.png", "icons/128x128.png",
                         "icons/128x128@2x.png"};

  // Only the shell facility has a configuration; the dialog plugin gets none.
  config.plugins = nlohmann::json::object();
  config.plugins["shell"] = {{"open", true}};

  auto version = parse_semantic_version(kVersion);
  if (!version) return std::unexpected("package version: " + version.error());
  PackageInfo package{config.product_name, std::move(*version), "", "", kPackageName};

  auto authority = build_command_authority();
  if (!authority) return std::unexpected("front-end permissions: " + authority.error());

  // The asset set and the icon stay the program's constant data; the context points at them.
  return AppContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .authority = std::move(*authority),
      .assets = assets,
      .global_api_scripts = std::nullopt,
      .app_icon = std::nullopt,
      .default_window_icon =
          Image{kDefaultWindowIconSize, kDefaultWindowIconSize, kDefaultWindowIconRgba},
      .tray_icon = std::nullopt,
  };
}

std::expected<AppContext, std::string> build_generated_context() {
  return build_generated_context(FRONTEND_ASSETS);
}

}  // namespace veltrun
