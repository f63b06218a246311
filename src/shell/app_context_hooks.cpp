/*
 * Prepares what the engine takes from the application context: a configuration built once, and
 * callbacks that answer asset requests, collect font stacks and decide on commands. Building the
 * configuration either succeeds as a whole or returns a text saying which window stopped it. The
 * callbacks capture the asset set or the authority by reference, so that object must outlive every
 * copy of the callback.
 */
#include "shell/app_context_hooks.hpp"

#include <utility>

#include "assets/serve_asset.hpp"

namespace veltrun::shell {

std::expected<EngineConfig, std::string> engine_config_from(const AppContext& context,
                                                            bool automation) {
  EngineConfig config;
  config.identifier = context.config.identifier;
  config.product_name = context.config.product_name;
  config.version = context.config.version;
  config.plugins = context.config.plugins;
  config.automation = automation;
  if (context.default_window_icon) {
    const Image& icon = *context.default_window_icon;
    config.default_window_icon = RgbaImage{icon.rgba, icon.width, icon.height};
  }
  // The order of the checks matters: a window with create unset is skipped before its address is
  // looked at, so an outside address there is no error. The first created window that is not App
  // content ends the function, and the windows gathered so far are dropped.
  for (const veltrun::WindowConfig& window : context.config.app.windows) {
    if (!window.create) {
      continue;
    }
    if (window.url.kind != WindowUrl::Kind::App) {
      return std::unexpected("window " + window.label + ": the shell opens only the " +
                             "application's own content, not " + window.url.value);
    }
    shell::WindowConfig shown;
    shown.label = window.label;
    shown.title = window.title;
    shown.url = window.url.value;
    shown.width = window.width;
    shown.height = window.height;
    shown.min_width = window.min_width;
    shown.min_height = window.min_height;
    shown.max_width = window.max_width;
    shown.max_height = window.max_height;
    shown.resizable = window.resizable;
    shown.center = window.center;
    shown.visible = window.visible;
    shown.focus = window.focus;
    shown.decorations = window.decorations;
    config.windows.push_back(std::move(shown));
  }
  return config;
}

std::function<std::optional<Asset>(std::string_view)> asset_lookup_for(const AssetSet& assets) {
  return [&assets](std::string_view request_path) -> std::optional<Asset> {
    std::optional<ServedAsset> served = serve_asset(assets, request_path);
    if (!served) {
      return std::nullopt;
    }
    return Asset{std::move(served->bytes), std::move(served->content_type)};
  };
}

std::function<std::vector<FontStack>()> font_stacks_for(const AssetSet& assets) {
  return [&assets] {
    std::vector<FontStack> stacks;
    for (const AssetEntry& entry : assets.entries) {
      // A page's own style element counts as much as a sheet: the host page carries the rules
      // of its first frame inline.
      if (!entry.path.ends_with(".css") && !entry.path.ends_with(".html")) continue;
      // An entry that yields no bytes is passed over. The bytes live only for this iteration, so
      // the stacks added from them must not point into them.
      if (std::optional<std::vector<std::uint8_t>> css = assets.get(entry.path)) {
        add_font_stacks(stacks,
                        std::string_view(reinterpret_cast<const char*>(css->data()), css->size()));
      }
    }
    return stacks;
  };
}

std::function<bool(std::string_view, const CallSource&)> authority_check_for(
    const CommandAuthority& authority) {
  return [&authority](std::string_view command, const CallSource& source) {
    // The application's own content is judged as local whatever its address says; only other
    // content is judged by its url. CallRouter::route refuses other content before it asks, so
    // calls through it arrive here as local.
    Origin origin = source.app_content ? Origin::local() : Origin::remote(source.url);
    return authority.check(command, source.window_label, origin, source.webview_label).has_value();
  };
}

}  // namespace veltrun::shell
