#include "lib/setup_app.hpp"

#include <utility>

#include "frpc_manager/frpc_location.hpp"
#include "lib/app_handlers.hpp"
#include "platform/dirs.hpp"

namespace veltrun {

SetupInputs platform_setup_inputs(std::string identifier,
                                  std::optional<shell::RgbaImage> default_window_icon) {
  return SetupInputs{
      .app_data_dir = [identifier = std::move(identifier)] { return app_data_dir(identifier); },
      .resource_dir = [] { return resource_dir(); },
      .frpc_fallback_base = build_time_frpc_base(),
      .default_window_icon = default_window_icon,
  };
}

std::string choose_frpc_path(const ConfigStore& store, const AppSettings& loaded,
                             const std::expected<std::filesystem::path, std::string>& resource_dir,
                             const std::filesystem::path& fallback_base) {
  if (!loaded.frpc_path.empty() && frpc_binary_exists(loaded.frpc_path)) return loaded.frpc_path;
  if (!resource_dir) return {};
  std::optional<std::string> shipped = locate_shipped_frpc(*resource_dir, fallback_base);
  if (!shipped) return {};

  // Only the path changes: the rest stays as the file has it now, the sealed token included
  // (an unreadable file is not replaced by defaults). Best effort: the path serves this run.
  (void)store.save_frpc_path(*shipped);
  return *shipped;
}

std::expected<ManagedState, std::string> setup_app(shell::Engine& engine,
                                                   const SetupInputs& inputs) {
  auto data_dir = inputs.app_data_dir();
  if (!data_dir) return std::unexpected(std::string(kNoDataDirText));
  ConfigStore store(*data_dir);  // creates the directory; a failure shows in later saves

  // This runs on the event-loop thread: the token is not needed here.
  AppSettings settings = store.load_settings_without_token().value_or(AppSettings{});
  auto resources = inputs.resource_dir();
  std::string frpc_path = choose_frpc_path(store, settings, resources, inputs.frpc_fallback_base);

  ManagedState managed;
  managed.resource_dir = resources.value_or(std::filesystem::path());
  managed.app_state = std::make_unique<AppStateMutex>(
      AppState{.frpc_path = std::move(frpc_path), .store = std::move(store)});

  if (!inputs.default_window_icon) return std::unexpected(std::string(kNoDefaultIconText));
  shell::TrayConfig tray{
      .id = std::string(kTrayId),
      .icon = *inputs.default_window_icon,
      .menu = {{std::string(kTrayShowItem), std::string(kTrayShowText), true},
               {std::string(kTrayQuitItem), std::string(kTrayQuitText), true}},
      .menu_on_left_click = false,
  };
  if (auto created = engine.create_tray(tray); !created) return std::unexpected(created.error());

  managed.main_close_handler = engine.has_window(kMainWindow);
  return managed;
}

}  // namespace veltrun
