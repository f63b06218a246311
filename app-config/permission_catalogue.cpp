/*
 * Builds the permission catalogue from a table of plugins and their commands. Each command yields
 * one allowing and one denying entry, and each plugin gets a default group whose members are names
 * of such entries. The "core" key has a default group alone, which points at the default groups of
 * the other core plugins. Members are plain names that are not checked here; they are looked up
 * when a grant is expanded, and a misspelt one makes that expansion fail. `plugin_name_of`
 * supplies the shorter name that command keys use in place of the catalogue key.
 */
#include <algorithm>
#include <string_view>

#include "app-config/permissions.hpp"

namespace veltrun {
namespace {

// What each plugin offers: its commands, and the members of its default group in order. Every
// command C gets the entries "allow-K" and "deny-K", K being C with "_" turned into "-".
struct PluginManifest {
  // The part of a permission identifier before its last colon, such as "core:window" in
  // "core:window:allow-title".
  std::string_view catalogue_key;
  // Spelled with underscores, exactly as in the command keys; only the permission names derived
  // from them use "-".
  std::vector<std::string_view> commands;
  // Entry names without a plugin, which places them in this same plugin. Each must equal a
  // generated name, so a renamed command has to be changed here as well.
  std::vector<std::string_view> default_members;
};

// The views point at string literals, so they stay valid after the returned list is gone. A
// command left out of the default members still gets its entries and can be granted by name:
// "shell:default" covers only "open", while "shell:allow-spawn" has to be asked for.
std::vector<PluginManifest> plugin_manifests() {
  return {
      {"core:app",
       {"version", "name", "veltrun_shell_version", "identifier", "app_show", "app_hide",
        "fetch_data_store_identifiers", "remove_data_store", "default_window_icon", "set_app_theme",
        "set_dock_visibility", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"},
       {"allow-version", "allow-name", "allow-veltrun-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       {"listen", "unlisten", "emit", "emit_to"},
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"},
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"close"}, {"allow-close"}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"},
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
        "create_webview", "create_webview_window", "webview_close", "set_webview_size",
        "set_webview_position", "set_webview_focus", "set_webview_auto_resize", "set_webview_zoom",
        "webview_hide", "webview_show", "print", "reparent", "clear_all_browsing_data",
        "set_webview_background_color"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {// read-only queries (the default group)
        "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
        "is_enabled", "title", "current_monitor", "primary_monitor", "monitor_from_point",
        "available_monitors", "cursor_position", "theme", "is_always_on_top", "activity_name",
        "scene_identifier", "internal_toggle_maximize",
        // everything that changes a window
        "create", "center", "request_user_attention", "set_enabled", "set_resizable",
        "set_maximizable", "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize",
        "toggle_maximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
        "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
        "set_visible_on_all_workspaces", "set_content_protected", "set_size", "set_min_size",
        "set_max_size", "set_size_constraints", "set_position", "set_fullscreen",
        "set_simple_fullscreen", "set_focus", "set_focusable", "set_skip_taskbar",
        "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
        "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
        "set_badge_count", "set_badge_label", "set_overlay_icon", "set_icon", "set_title_bar_style",
        "set_theme", "set_background_color"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}},
  };
}

// "core" has no commands of its own; its default group is every core plugin's default group.
constexpr std::string_view kCoreDefaultMembers[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Turns "emit_to" into "emit-to". Only permission names go through this; the entry keeps the
// command as written, since that spelling ends up in the key that calls are checked against.
std::string kebab(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

void add_entry(PluginPermissions& plugin, std::string identifier, std::vector<std::string> allowed,
               std::vector<std::string> denied) {
  PermissionEntry entry;
  // Copies the identifier first, because the last line of this function moves it into the map key.
  entry.identifier = identifier;
  entry.allowed_commands = std::move(allowed);
  entry.denied_commands = std::move(denied);
  // `emplace` leaves an existing entry alone, so if an identifier is added twice the first one
  // stays.
  plugin.entries.emplace(std::move(identifier), std::move(entry));
}

// Members may be bare entry names or full identifiers with a colon; they are kept in the order
// given, which is also the order in which expansion visits them.
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

}  // namespace

std::string plugin_name_of(std::string_view catalogue_key) {
  constexpr std::string_view kCore = "core:";
  // "core:window" becomes "window", while "shell" and "dialog" stay as they are. A plugin keyed
  // "window" without "core:" would end up with the same command keys as "core:window", so names
  // must stay distinct after the prefix is dropped.
  if (catalogue_key.starts_with(kCore)) catalogue_key.remove_prefix(kCore.size());
  return std::string(catalogue_key);
}

// Returns a new catalogue on each call, owned by the caller. It has no "__app-acl__" key, so
// grants resolved against it leave the program's own commands unchecked.
PermissionCatalogue shell_permission_catalogue() {
  PermissionCatalogue catalogue;

  PluginPermissions& core = catalogue["core"];
  // These members are full identifiers, so expansion crosses into other plugins:
  // "core:path:default" splits into key "core:path" and "default", which leads to that plugin's
  // own group. Granting "core:default" thereby reaches the defaults of all nine core plugins. A
  // new core plugin is covered only once it is added to this list too.
  core.default_group =
      default_group({std::begin(kCoreDefaultMembers), std::end(kCoreDefaultMembers)});

  for (const PluginManifest& manifest : plugin_manifests()) {
    PluginPermissions& plugin = catalogue[std::string(manifest.catalogue_key)];
    for (const std::string_view command : manifest.commands) {
      // For the shell's "stdin_write" this adds "allow-stdin-write", which allows "stdin_write"; a
      // grant naming it leads to the key "plugin:shell|stdin_write".
      add_entry(plugin, "allow-" + kebab(command), {std::string(command)}, {});
      // The denying twin takes effect only when a grant names it, and it then overrides allowances
      // from other grants that match the same call.
      add_entry(plugin, "deny-" + kebab(command), {}, {std::string(command)});
    }
    // A plugin without default members would still get a group, an empty one, so naming its
    // "default" would succeed and add nothing.
    plugin.default_group =
        default_group({manifest.default_members.begin(), manifest.default_members.end()});
  }

  // The dialog's ask and confirm boxes are its message command with other buttons.
  PluginPermissions& dialog = catalogue["dialog"];
  // Both kinds map to "message", so they cannot be told apart once resolved: "dialog:allow-ask"
  // also permits plain messages and confirm boxes, and "dialog:deny-confirm" refuses all three.
  // The default group needs neither name, as it already holds "allow-message".
  for (const char* kind : {"ask", "confirm"}) {
    add_entry(dialog, std::string("allow-") + kind, {"message"}, {});
    add_entry(dialog, std::string("deny-") + kind, {}, {"message"});
  }
  return catalogue;
}

}  // namespace veltrun
