#include "shell/call_router.hpp"

#include <exception>
#include <utility>

namespace veltrun::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

CallRouter::CallRouter(Authority authority, Dispatch dispatch)
    : authority_(std::move(authority)), dispatch_(std::move(dispatch)) {}

void CallRouter::add_plugin_command(std::string key, PluginCommand command) {
  plugins_.insert_or_assign(std::move(key), std::move(command));
}

void CallRouter::route(const CallSource& source, std::string_view command, CallArgs args,
                       Responder responder) const {
  // The hooks are the program's code; nothing they throw may unwind into the toolkit's C
  // frames that called us.
  try {
    // Only the application's own content speaks to the native side, whatever the command.
    if (!source.app_content) {
      responder.reject(not_allowed_text(command));
      return;
    }
    if (command.starts_with(kPluginPrefix)) {
      if (!authority_ || !authority_(command, source)) {
        responder.reject(not_allowed_text(command));
        return;
      }
      auto plugin = plugins_.find(command);
      if (plugin == plugins_.end()) {
        responder.reject(not_found_text(command));
        return;
      }
      plugin->second(source, std::move(args), std::move(responder));
      return;
    }
    if (!dispatch_) {
      responder.reject(not_found_text(command));
      return;
    }
    dispatch_(command, std::move(args), std::move(responder));
  } catch (const std::exception& error) {
    if (responder) {
      responder.reject(error.what());
    }
  } catch (...) {
    if (responder) {
      responder.reject("Command " + std::string(command) + " failed");
    }
  }
}

}  // namespace veltrun::shell
