#pragma once
// The compiled-in application context as start-up uses it: this file builds the context and
// takes from it what the engine and set-up need, so the rest of start-up never sees the
// configuration's own types.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/engine.hpp"

namespace veltrun {

struct AppContext;
struct AssetSet;
class CommandAuthority;

struct StartupContext {
  // What the engine's configuration, asset lookup, authority and icon refer to: it must
  // outlive the engine.
  std::shared_ptr<const AppContext> context;
  shell::EngineConfig engine_config;
  shell::EngineHooks hooks;  // `assets` and `authority` set; the program adds the rest
  std::string identifier;    // names the per-user data directory
  std::optional<shell::RgbaImage> default_window_icon;
};

// Builds the context on a thread of its own with an 8 MiB stack and waits for it, then derives
// the engine's configuration. The error is the line for standard error (line feed included):
// the thread could not be created, the build ended abnormally, or the configuration was refused.
std::expected<StartupContext, std::string> build_startup_context(bool automation);

// The pieces of the engine's set-up that come from the context, each on its own. `context` must
// outlive the engine: the icon, the assets and the authority are used in place. Windows not
// created at start-up are left out; a window on an outside address is an error (the shell shows
// the application's own content only).
std::expected<shell::EngineConfig, std::string> engine_config_from(const AppContext& context,
                                                                   bool automation);
std::function<std::optional<shell::Asset>(std::string_view request_path)> asset_lookup_for(
    const AssetSet& assets);
// Every list of the set's style sheets and of the pages' inline style (the files whose path
// ends in ".css" or ".html").
std::function<std::vector<shell::FontStack>()> font_stacks_for(const AssetSet& assets);
// The permission check of plugin commands, by calling window and content.
std::function<bool(std::string_view command, const shell::CallSource& source)> authority_check_for(
    const CommandAuthority& authority);

// The line for standard error when the application cannot be built from the context.
std::string build_failed_line(std::string_view error);

}  // namespace veltrun
