#include "lib/startup_context.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "app-config/app_context.hpp"
#include "platform/thread_stack.hpp"
#include "shell/app_context_hooks.hpp"

namespace veltrun {
namespace {

// Building the context is one long run of straight-line code over large values.
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr std::string_view kContextThreadName = "gen-app-context";
constexpr std::string_view kContextThreadFailedText = "unable to create thread with 8MiB stack";
constexpr std::string_view kContextFailedLine =
    "failed to create the generated application context\n";

}  // namespace

std::string build_failed_line(std::string_view error) {
  return "failed to build the application: " + std::string(error) + "\n";
}

std::expected<StartupContext, std::string> build_startup_context(bool automation) {
  std::shared_ptr<AppContext> context;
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
  if (!context) return std::unexpected(std::string(kContextFailedLine));

  auto config = shell::engine_config_from(*context, automation);
  if (!config) return std::unexpected(build_failed_line(config.error()));

  StartupContext startup;
  startup.engine_config = std::move(*config);
  startup.hooks.assets = shell::asset_lookup_for(context->assets);
  startup.hooks.font_stacks = shell::font_stacks_for(context->assets);
  startup.hooks.authority = shell::authority_check_for(context->authority);
  startup.identifier = context->config.identifier;
  if (context->default_window_icon) {
    const Image& icon = *context->default_window_icon;
    startup.default_window_icon = shell::RgbaImage{icon.rgba, icon.width, icon.height};
  }
  startup.context = std::move(context);
  return startup;
}

}  // namespace veltrun
