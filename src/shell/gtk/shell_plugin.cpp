/*
 * Registers the shell plugin's commands with the call router. An open call goes through a chain of
 * checks, and the first that fails rejects the call with its own message; an address that gets
 * through is handed to the desktop's handler for its scheme. The commands that deal in processes
 * get a handler that only rejects. No state is kept beyond what each handler captures when it is
 * registered.
 */
#include "shell/gtk/shell_plugin.hpp"

#include <array>
#include <string>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/gtk/glib_util.hpp"
#include "shell/open_scope.hpp"
#include "shell/plugin_args.hpp"

namespace veltrun::shell::gtk {

namespace {

// gtk_show_uri_on_window reports success even where no application handles the scheme, so
// the handler is looked up first and launched directly.
std::expected<void, std::string> launch_default_handler(const std::string& address) {
  // The scheme is the part before the colon, "mailto" for "mailto:a@b"; text without one gives
  // null and ends here.
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  if (!scheme) {
    return std::unexpected("not an address: " + address);
  }
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!handler) {
    return std::unexpected("no application is set to open " + std::string(scheme.get()) +
                           " addresses");
  }
  // A list of one node on the stack that points at the caller's string: nothing is allocated, so
  // nothing has to be freed after the launch.
  GList addresses{const_cast<char*>(address.c_str()), nullptr, nullptr};
  GObjectPtr<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  GError* error = nullptr;
  if (!g_app_info_launch_uris(handler.get(), &addresses, G_APP_LAUNCH_CONTEXT(context.get()),
                              &error)) {
    return std::unexpected(take_error_text(error));
  }
  return {};
}

}  // namespace

void add_shell_plugin(CallRouter& router, const nlohmann::json& settings) {
  // Only a JSON true enables opening: a missing key, 1 or "true" leaves it off. The type is tested
  // before get<bool>(), which throws on other types. The result is read once and copied into the
  // handler, so later changes to the settings have no effect.
  bool open_enabled = settings.is_object() && settings.contains("open") &&
                      settings["open"].is_boolean() && settings["open"].get<bool>();

  router.add_plugin_command(
      "plugin:shell|open",
      [open_enabled](const CallSource&, const nlohmann::json& json, Responder responder) {
        PluginArgs args(json, "open");
        auto path = args.text("path");
        if (!path) {
          return responder.reject(path.error());
        }
        // Two layers: the outer one fails when the argument is malformed, the inner one is empty
        // when no program was named. Only the empty case goes on.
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
        if (!address_in_open_scope(*path)) {
          return responder.reject("address not allowed by the open scope: " + *path);
        }
        if (auto launched = launch_default_handler(*path); !launched) {
          return responder.reject(launched.error());
        }
        responder.resolve(nullptr);
      });

  constexpr std::array<const char*, 4> process_commands{"execute", "spawn", "kill",
                                                        "stdin_write"};
  for (const char* name : process_commands) {
    std::string key = std::string("plugin:shell|") + name;
    // The handler captures key by value, because the string ends with this turn of the loop while
    // the handler stays registered.
    router.add_plugin_command(
        key, [key](const CallSource&, const nlohmann::json&, Responder responder) {
          responder.reject(key + " refused: no program is in the shell scope");
        });
  }
}

}  // namespace veltrun::shell::gtk
