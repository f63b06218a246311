#pragma once
// The engine as the program sets it up from its compiled-in application context: the
// identity, the windows, the default icon and the plugin settings of the configuration; the
// embedded asset set answered by the serving rules; the command authority as the permission
// check of plugin commands.
//
//   auto config = shell::engine_config_from(context, shell::automation_requested(args));
//   shell::EngineHooks hooks;
//   hooks.assets = shell::asset_lookup_for(context.assets);
//   hooks.font_stacks = shell::font_stacks_for(context.assets);
//   hooks.authority = shell::authority_check_for(context.authority);
//   hooks.dispatch = ...;  // the program's dispatcher; the window, tray and exit hooks likewise
//   auto engine = shell::create_engine(std::move(*config), std::move(hooks));
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app-config/app_context.hpp"
#include "shell/engine.hpp"

namespace veltrun::shell {

// `context` must outlive the engine: the icon, the assets and the authority are used in place.
// Windows not created at start-up are left out; a window on an outside address is an error
// (the shell shows the application's own content only).
std::expected<EngineConfig, std::string> engine_config_from(const AppContext& context,
                                                            bool automation);

std::function<std::optional<Asset>(std::string_view request_path)> asset_lookup_for(
    const AssetSet& assets);

// Every list of the set's style sheets and of the pages' inline style (the files whose path
// ends in ".css" or ".html").
std::function<std::vector<FontStack>()> font_stacks_for(const AssetSet& assets);

std::function<bool(std::string_view command, const CallSource& source)> authority_check_for(
    const CommandAuthority& authority);

}  // namespace veltrun::shell
