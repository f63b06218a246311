#pragma once
// setup_app: the set-up step, run once on the event-loop thread when window "main" exists and
// before the page's first command. It leaves behind the shared AppState (with the frpc path
// chosen for this run), the tray icon with its two-item menu, and whether window "main" has
// its close handler.
//
//   SetupResult setup = setup_app(engine, SetupInputs{...});
//   if (!setup) return setup.error();   // the engine stops the program with this text
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_state.hpp"
#include "shell/engine.hpp"
#include "store/config_store.hpp"

namespace veltrun {

inline constexpr std::string_view kNoDataDirText = "failed to resolve app data dir";
inline constexpr std::string_view kNoDefaultIconText = "default window icon not set";
inline constexpr std::string_view kTrayShowText = "显示主窗口";
inline constexpr std::string_view kTrayQuitText = "退出";

using PathLookup = std::function<std::expected<std::filesystem::path, std::string>()>;

// Where set-up looks: the platform's answers in the program, temporary directories in tests.
struct SetupInputs {
  PathLookup app_data_dir;                   // the per-user data directory (identifier included)
  PathLookup resource_dir;                   // the directory with the application's shipped files
  std::filesystem::path frpc_fallback_base;  // searched for the shipped frpc after resource_dir
  std::optional<shell::RgbaImage> default_window_icon;
};

// The platform's data directory for `identifier`, the executable's directory and the base
// fixed at build time.
SetupInputs platform_setup_inputs(std::string identifier,
                                  std::optional<shell::RgbaImage> default_window_icon);

// What set-up leaves for the rest of the run (the shell's managed state, for this program).
struct ManagedState {
  std::unique_ptr<AppStateMutex> app_state;
  std::filesystem::path resource_dir;  // empty when it could not be resolved
  bool main_close_handler = false;     // on_main_window_event is attached to window "main"
};

// The frpc executable for this run: the saved frpcPath when it names something that exists
// (file or directory, relative to the current directory), else the shipped frpc. Finding the
// shipped one saves it as frpcPath, keeping the other settings as the file has them (the token
// sealed as it stands); a settings.json that cannot be read is left alone then, and the found
// path serves this run only. Empty: none.
std::string choose_frpc_path(const ConfigStore& store, const AppSettings& loaded,
                             const std::expected<std::filesystem::path, std::string>& resource_dir,
                             const std::filesystem::path& fallback_base);

// Steps, in order: data directory (kNoDataDirText when unresolved) and the ConfigStore over it,
// the settings (defaults when unreadable), the frpc path, AppState, the tray (kNoDefaultIconText
// without an icon; the engine's tray error passed on), the close handler of window "main".
std::expected<ManagedState, std::string> setup_app(shell::Engine& engine,
                                                   const SetupInputs& inputs);

}  // namespace veltrun
