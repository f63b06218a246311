#pragma once
// The compiled-in application context as start-up uses it: this file builds the context and
// takes from it what the engine and set-up need, so the rest of start-up never sees the
// configuration's own types.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/engine.hpp"

namespace veltrun {

struct AppContext;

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

// The line for standard error when the application cannot be built from the context.
std::string build_failed_line(std::string_view error);

}  // namespace veltrun
