#include "shell/shell_plugin.hpp"

#include <array>
#include <memory>
#include <utility>

#include "shell/open_scope.hpp"
#include "shell/plugin_args.hpp"

namespace veltrun::shell {

void add_shell_plugin(CallRouter& router, const nlohmann::json& settings, ShellPluginHost host) {
  bool open_enabled = settings.is_object() && settings.contains("open") &&
                      settings["open"].is_boolean() && settings["open"].get<bool>();
  auto shared = std::make_shared<ShellPluginHost>(std::move(host));

  router.add_plugin_command(
      "plugin:shell|open",
      [open_enabled, shared](const CallSource&, const CallArgs& call_args, Responder responder) {
        PluginArgs args(call_args, "open");
        auto path = args.text("path");
        if (!path) {
          return responder.reject(path.error());
        }
        auto with = args.optional_text("with");
        if (!with) {
          return responder.reject(with.error());
        }
        if (with->has_value()) {
          return responder.reject("opening with a chosen program is not allowed");
        }
        if (!open_enabled) {
          return responder.reject("opening addresses is not enabled");
        }
        if (!address_in_open_scope(*path, shared->is_word_character)) {
          return responder.reject("address not allowed by the open scope: " + *path);
        }
        shared->open_with_default_handler(
            *path, [responder = std::move(responder)](std::expected<void, std::string> opened) mutable {
              if (!opened) return responder.reject(opened.error());
              responder.resolve(nullptr);
            });
      });

  constexpr std::array<const char*, 4> process_commands{"execute", "spawn", "kill", "stdin_write"};
  for (const char* name : process_commands) {
    std::string key = std::string("plugin:shell|") + name;
    router.add_plugin_command(
        key, [key](const CallSource&, const CallArgs&, Responder responder) {
          responder.reject(key + " refused: no program is in the shell scope");
        });
  }
}

}  // namespace veltrun::shell
