#pragma once
// The compiled-in application context: built once at start-up from the program's constants
// and handed to the shell, which keeps it unchanged for the life of the process.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app-config/command_authority.hpp"
#include "app-config/config.hpp"
#include "app-config/semver.hpp"
#include "assets/asset_set.hpp"

namespace veltrun {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;  // the native program's build package
};

// An RGBA image over constant pixel data: rows top to bottom, 4 bytes per pixel.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  Config config;
  PackageInfo package_info;
  CommandAuthority authority;
  AssetSet assets;
  std::optional<std::vector<std::string>> global_api_scripts;
  std::optional<Image> app_icon;
  std::optional<Image> default_window_icon;  // also the tray icon's image
  std::optional<Image> tray_icon;
};

// Builds the context around the given asset set (the program passes FRONTEND_ASSETS; the
// overload without arguments does that). Every other value is a constant of the program; the
// only parsing steps (the development server URL, the version, the window patterns of the
// grants) cannot fail with them, and an error names the step that did. Meant for a thread with
// a large stack (8 MiB), which `run_app` provides.
std::expected<AppContext, std::string> build_generated_context(AssetSet assets);
std::expected<AppContext, std::string> build_generated_context();

}  // namespace veltrun
