/*
 * Turns the compiled-in application context into what the shell engine takes: a config of plain
 * values and the hooks for assets, font stacks and command authority. The context is built on a
 * thread of its own, then converted on the calling thread. The config holds copies, while the
 * hooks keep references into the context, so the StartupContext that owns it must live as long as
 * the hooks can be called.
 */
#include "lib/startup_context.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "app-config/app_context.hpp"
#include "assets/serve_asset.hpp"
#include "platform/thread_stack.hpp"

namespace veltrun {
namespace {

// Building the context is one long run of straight-line code over large values.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr std::string_view kContextThreadName = "gen-app-context";
constexpr std::string_view kContextThreadFailedText = "unable to create thread with 8MiB stack";
// Returned as it is, hence the newline here; the thread text above gets its cause and newline
// appended on return.
constexpr std::string_view kContextFailedLine =
    "failed to create the generated application context\n";

}  // namespace

std::expected<shell::EngineConfig, std::string> engine_config_from(const AppContext& context,
                                                                   bool automation) {
  shell::EngineConfig config;
  config.identifier = context.config.identifier;
  config.product_name = context.config.product_name;
  config.version = context.config.version;
  config.plugins = context.config.plugins;
  config.automation = automation;
  if (context.default_window_icon) {
    const Image& icon = *context.default_window_icon;
    config.default_window_icon = shell::RgbaImage{icon.rgba, icon.width, icon.height};
  }
  for (const WindowConfig& window : context.config.app.windows) {
    // Skipped before the address check, so a window that is not created cannot fail the start.
    // With one such window and one created App window, the config ends up with a single entry.
    if (!window.create) {
      continue;
    }
    // One created window of another kind fails the whole config, not just that window.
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

// Captures the set by reference: `assets` must outlive the returned function.
std::function<std::optional<shell::Asset>(std::string_view)> asset_lookup_for(
    const AssetSet& assets) {
  return [&assets](std::string_view request_path) -> std::optional<shell::Asset> {
    std::optional<ServedAsset> served = serve_asset(assets, request_path);
    if (!served) {
      return std::nullopt;
    }
    return shell::Asset{std::move(served->bytes), std::move(served->content_type)};
  };
}

// Reads nothing until called, and walks the entries afresh on each call; `assets` must outlive it
// too.
std::function<std::vector<shell::FontStack>()> font_stacks_for(const AssetSet& assets) {
  return [&assets] {
    std::vector<shell::FontStack> stacks;
    for (const AssetEntry& entry : assets.entries) {
      // A page's own style element counts as much as a sheet: the host page carries the rules
      // of its first frame inline.
      if (!entry.path.ends_with(".css") && !entry.path.ends_with(".html")) continue;
      // An entry whose bytes cannot be had is passed over, and the stacks found so far are kept.
      if (std::optional<std::vector<std::uint8_t>> css = assets.get(entry.path)) {
        shell::add_font_stacks(
            stacks, std::string_view(reinterpret_cast<const char*>(css->data()), css->size()));
      }
    }
    return stacks;
  };
}

std::function<bool(std::string_view, const shell::CallSource&)> authority_check_for(
    const CommandAuthority& authority) {
  return [&authority](std::string_view command, const shell::CallSource& source) {
    // Application content counts as local whatever its address; the address matters only for other
    // content.
    Origin origin = source.app_content ? Origin::local() : Origin::remote(source.url);
    return authority.check(command, source.window_label, origin, source.webview_label).has_value();
  };
}

// Takes the error without a newline and adds it; run_app uses this for a failed engine creation as
// well.
std::string build_failed_line(std::string_view error) {
  return "failed to build the application: " + std::string(error) + "\n";
}

std::expected<StartupContext, std::string> build_startup_context(bool automation) {
  std::shared_ptr<AppContext> context;
  // The lambda fills the local `context` by reference, so this relies on the call returning only
  // once the thread has finished.
  auto thread = run_on_thread_with_stack(kContextStackSize, kContextThreadName, [&context] {
    try {
      if (auto built = build_generated_context())
        context = std::make_shared<AppContext>(std::move(*built));
    } catch (...) {
      // Out of memory while building: the same end as a failed step.
    }
  });
  if (!thread)
    return std::unexpected(std::string(kContextThreadFailedText) + ": " + thread.error() + "\n");
  // The thread ran but left no context: the builder gave nothing or threw.
  if (!context) return std::unexpected(std::string(kContextFailedLine));

  auto config = engine_config_from(*context, automation);
  if (!config) return std::unexpected(build_failed_line(config.error()));

  StartupContext startup;
  startup.engine_config = std::move(*config);
  startup.hooks.assets = asset_lookup_for(context->assets);
  startup.hooks.font_stacks = font_stacks_for(context->assets);
  startup.hooks.authority = authority_check_for(context->authority);
  startup.identifier = context->config.identifier;
  // A second copy of the icon: the one in engine_config is moved into the engine, while set-up
  // needs this one for the tray.
  if (context->default_window_icon) {
    const Image& icon = *context->default_window_icon;
    startup.default_window_icon = shell::RgbaImage{icon.rgba, icon.width, icon.height};
  }
  // Moves only the pointer. The AppContext stays where it is on the heap, so the references taken
  // by the hooks above remain valid.
  startup.context = std::move(context);
  return startup;
}

}  // namespace veltrun
