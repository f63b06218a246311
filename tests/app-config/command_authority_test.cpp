// The front end's command authority: the catalogue it is resolved from, the resolved grant of
// window "main", and how calls fare against it.
#include "app-config/command_authority.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app-config/frontend_permissions.hpp"
#include "app-config/permissions.hpp"

namespace veltrun {
namespace {

// Follows the front end's permissions from catalogue to decision. The catalogue lists each
// plugin's entries and groups, resolve_grants turns grants into keys such as plugin:dialog|open,
// and CommandAuthority::check decides a call by command, window, origin and, where given, webview.
// The tests compare the real grant key by key, then use a small made-up catalogue for
// self-referring groups, denials, patterns and remote origins. commands_of gathers the commands
// that a plugin's entries allow or deny; being a set, it counts a command once although both its
// allow and its deny entry name it.
std::set<std::string> commands_of(const PluginPermissions& plugin) {
  std::set<std::string> commands;
  for (const auto& [id, entry] : plugin.entries) {
    commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  return commands;
}

TEST(PermissionCatalogue, TwelvePluginsWithTheirEntryCommandAndDefaultCounts) {
  const PermissionCatalogue catalogue = shell_permission_catalogue();
  // A command normally has two entries, one to allow and one to deny it, so 15 commands in
  // core:app make 30 entries. The dialog plugin has 10 for 3 commands: six of the usual kind and
  // four more for ask and confirm, which name the message command. The core plugin has no commands
  // itself; its nine default members stand for the nine core: plugins below it.
  const struct {
    const char* key;
    std::size_t entries, commands, default_members;
  } expected[] = {
      {"core", 0, 0, 9},           {"core:app", 30, 15, 8},
      {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},
      {"core:webview", 36, 18, 4}, {"core:window", 156, 78, 28},
      {"dialog", 10, 3, 3},        {"shell", 10, 5, 1},
  };
  // With the size equal and each distinct key of the table found, the catalogue can hold no other
  // plugin.
  ASSERT_EQ(catalogue.size(), std::size(expected));
  for (const auto& e : expected) {
    ASSERT_TRUE(catalogue.contains(e.key)) << e.key;
    const PluginPermissions& plugin = catalogue.at(e.key);
    EXPECT_EQ(plugin.entries.size(), e.entries) << e.key;
    EXPECT_EQ(commands_of(plugin).size(), e.commands) << e.key;
    ASSERT_TRUE(plugin.default_group.has_value()) << e.key;
    EXPECT_EQ(plugin.default_group->identifier, "default");
    EXPECT_EQ(plugin.default_group->description, "");
    EXPECT_EQ(plugin.default_group->members.size(), e.default_members) << e.key;
    EXPECT_TRUE(plugin.groups.empty()) << e.key;
    EXPECT_FALSE(plugin.scope_schema.has_value()) << e.key;
  }
  // This key would make the application's own commands subject to the check, as the last test of
  // the file shows.
  EXPECT_FALSE(catalogue.contains("__app-acl__"));
  // The members keep their order, so the first one can be named.
  EXPECT_EQ(catalogue.at("core").default_group->members.front(), "core:path:default");
  EXPECT_EQ(catalogue.at("dialog").default_group->members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST(PermissionCatalogue, EveryCommandHasAnAllowAndADenyEntry) {
  // The loop binds the returned catalogue itself and thereby keeps it alive until the last round.
  for (const auto& [key, plugin] : shell_permission_catalogue()) {
    for (const std::string& command : commands_of(plugin)) {
      std::string kebab = command;
      // Commands are spelled with underscores and identifiers with hyphens: get_by_id belongs to
      // allow-get-by-id and deny-get-by-id.
      for (char& c : kebab) c = c == '_' ? '-' : c;
      // Stopping here keeps the at() calls below from being reached with an identifier that does
      // not exist.
      ASSERT_TRUE(plugin.entries.contains("allow-" + kebab)) << key << " " << command;
      ASSERT_TRUE(plugin.entries.contains("deny-" + kebab)) << key << " " << command;
      const PermissionEntry& allow = plugin.entries.at("allow-" + kebab);
      const PermissionEntry& deny = plugin.entries.at("deny-" + kebab);
      EXPECT_EQ(allow.identifier, "allow-" + kebab);
      // An allow entry names its one command and denies nothing; the deny entry is the exact
      // mirror. An entry that covered a second command would grant more than its name says.
      EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
      EXPECT_TRUE(allow.denied_commands.empty());
      EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
      EXPECT_TRUE(deny.allowed_commands.empty());
      EXPECT_FALSE(allow.scope_allow || allow.scope_deny || allow.platforms || allow.version ||
                   allow.description);
    }
    // Default members name entries of the plugin itself (or, for "core", other groups).
    for (const std::string& member : plugin.default_group->members) {
      EXPECT_TRUE(key == "core" ? member.ends_with(":default") : plugin.entries.contains(member))
          << key << " " << member;
    }
  }
  // The value is copied out because the catalogue is a temporary that ends with this statement; a
  // reference into it would dangle. The next test copies the dialog plugin for the same reason.
  const auto menu = shell_permission_catalogue().at("core:menu");
  EXPECT_EQ(menu.entries.at("deny-set-as-windows-menu-for-nsapp").denied_commands,
            std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
}

TEST(PermissionCatalogue, DialogAskAndConfirmMeanItsMessageCommand) {
  const PluginPermissions dialog = shell_permission_catalogue().at("dialog");
  // The words ask and confirm are missing from the commands although entries are named after them.
  // Allowing either one therefore yields the key plugin:dialog|message, and a call to
  // plugin:dialog|ask is refused, as the table of front-end calls expects.
  EXPECT_EQ(commands_of(dialog), (std::set<std::string>{"message", "open", "save"}));
  for (const char* kind : {"ask", "confirm"}) {
    EXPECT_EQ(dialog.entries.at(std::string("allow-") + kind).allowed_commands,
              std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.entries.at(std::string("deny-") + kind).denied_commands,
              std::vector<std::string>{"message"});
  }
}

// The hundred keys the grant of window "main" must come to, by plugin.
std::set<std::string> expected_main_keys() {
  // The names here lack the core: prefix of the catalogue, because the keys lack it too: a command
  // of core:app has a key like plugin:app|version. The shell's default group has a single member,
  // yet five shell commands are listed, so the grant has to name shell permissions beyond that
  // default.
  const std::pair<const char*, std::vector<const char*>> by_plugin[] = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "veltrun_shell_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::set<std::string> keys;
  for (const auto& [plugin, commands] : by_plugin) {
    for (const char* command : commands) {
      // The plugin name and the command are joined by a bar, as in plugin:tray|new, which must
      // match the resolver's keys character for character.
      keys.insert(std::string("plugin:") + plugin + "|" + command);
    }
  }
  return keys;
}

TEST(FrontendGrant, ResolvesToExactlyTheHundredKeysForMainAndLocalContent) {
  const auto authority = build_command_authority();
  ASSERT_TRUE(authority.has_value()) << authority.error();
  const GrantedCommands& granted = authority->granted();

  std::set<std::string> keys;
  // Beyond collecting the keys, the loop makes sure that each carries a single grant, for local
  // content and the window pattern main, with no webview pattern and no scope. A wider grant under
  // a correct key would go unnoticed if only the keys were compared.
  for (const auto& [key, grants] : granted.allowed) {
    keys.insert(key);
    // The grant is read with front() next, so an empty list has to end the test here.
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& grant = grants.front();
    EXPECT_EQ(grant.origin.kind, Origin::Kind::Local) << key;
    ASSERT_EQ(grant.window_patterns.size(), 1u) << key;
    EXPECT_EQ(grant.window_patterns.front().text(), "main");
    EXPECT_TRUE(grant.webview_patterns.empty()) << key;
    EXPECT_FALSE(grant.scope_id.has_value()) << key;
  }
  // The number is checked apart from the names, so a key lost from both the grant and the table
  // above still fails.
  EXPECT_EQ(keys.size(), 100u);
  EXPECT_EQ(keys, expected_main_keys());
  // With nothing denied, the refusals in the next test come from a missing or unsuitable grant and
  // not from a denial.
  EXPECT_TRUE(granted.denied.empty());
  EXPECT_TRUE(granted.command_scopes.empty());
  EXPECT_TRUE(granted.global_scopes.empty());
  // Because this is false, names without the plugin: prefix pass the check below from other
  // windows and from remote content too.
  EXPECT_FALSE(granted.checks_own_commands);
  EXPECT_EQ(authority->catalogue().size(), 12u);
}

TEST(FrontendGrant, CallsFromTheFrontEnd) {
  const auto authority = build_command_authority();
  ASSERT_TRUE(authority.has_value());
  // The rows hold references to these two origins, so both have to be named objects that outlive
  // the table.
  const Origin local = Origin::local();
  const Origin remote = Origin::remote("https://example.com/");
  // The window must match in full: Main, main2 and an empty label are all refused. Command keys
  // are just as strict, so a capital letter or a trailing space is enough to miss the grant.
  const struct {
    const char* command;
    const char* window;
    const Origin& origin;
    bool allowed;
  } cases[] = {
      {"plugin:dialog|open", "main", local, true},
      {"plugin:event|listen", "main", local, true},
      {"plugin:event|unlisten", "main", local, true},
      {"plugin:shell|open", "main", local, true},
      {"plugin:shell|execute", "main", local, true},
      {"plugin:shell|spawn", "main", local, true},
      {"plugin:shell|kill", "main", local, true},
      {"plugin:shell|stdin_write", "main", local, true},
      {"plugin:window|set_title", "main", local, false},  // in the catalogue, not granted
      {"plugin:dialog|confirm", "main", local, false},    // no such key
      {"plugin:dialog|ask", "main", local, false},
      {"plugin:dialog|open", "settings", local, false},  // only window "main"
      {"plugin:dialog|open", "Main", local, false},
      {"plugin:dialog|open", "main2", local, false},
      {"plugin:dialog|open", "", local, false},
      {"plugin:dialog|open", "main", remote, false},  // no grant for remote content
      {"plugin:Dialog|open", "main", local, false},   // keys are exact
      {"plugin:dialog|open ", "main", local, false},
      {"dialog|open", "main", local, true},  // no "plugin:" prefix: an own command's name
      {"frpc_start", "main", local, true},
      {"frpc_start", "other", remote, true},
      {"config_list", "", remote, true},
      {"no_such_command", "main", local, true},  // the dispatcher's case, not the ACL's
  };
  for (const auto& c : cases) {
    const auto result = authority->check(c.command, c.window, c.origin);
    if (c.allowed) {
      EXPECT_TRUE(result.has_value()) << c.command << " from " << c.window;
    } else {
      // The error may be read only if there is no value, so a call that was wrongly allowed stops
      // the test here.
      ASSERT_FALSE(result.has_value()) << c.command << " from " << c.window;
      // The message repeats the command exactly as it was passed, trailing space included, and
      // mentions neither window nor origin.
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
  EXPECT_EQ(authority->check("plugin:window|set_title", "main", local).error(),
            "Command plugin:window|set_title not allowed by ACL");
}

// A small catalogue of its own, for the resolution and check rules the real grant does not use.
PermissionCatalogue small_catalogue() {
  PermissionCatalogue catalogue;
  // This refers into the catalogue, so everything added to demo below ends up in the returned
  // value.
  PluginPermissions& demo = catalogue["demo"];
  for (const char* command : {"read", "write"}) {
    // The fields are filled by position: identifier, allowed commands, denied commands. The deny
    // entry puts the command in the third place and leaves the second empty; swapping the two
    // would turn a denial into a permission.
    demo.entries[std::string("allow-") + command] = {
        std::string("allow-") + command, {command}, {}};
    demo.entries[std::string("deny-") + command] = {std::string("deny-") + command, {}, {command}};
  }
  // The group names itself twice, once plainly and once with its plugin in front, so both
  // spellings of a member are put through the expansion.
  demo.groups["loop"] = {"loop", "", {"loop", "allow-read", "demo:loop"}};  // refers to itself
  demo.groups["both"] = {"both", "", {"allow-read", "allow-write"}};
  // The default group reaches the entries through another group, which makes the resolver follow
  // two levels: default, then both, then allow-read and allow-write.
  demo.default_group = PermissionGroup{"default", "", {"both"}};
  return catalogue;
}

// Fields not set here keep their defaults; the tests below rely on such a grant being for local
// content.
PermissionGrant grant_of(std::vector<std::string> permissions, std::vector<std::string> windows) {
  PermissionGrant grant;
  grant.permissions = std::move(permissions);
  grant.windows = std::move(windows);
  return grant;
}

TEST(ResolveGrants, ErrorsNameTheFaultyIdentifierOrPattern) {
  const PermissionCatalogue catalogue = small_catalogue();
  // Each row has a single fault, and a single fault makes the whole resolution fail. A permission
  // needs a plugin and a name after it, so both allow-read and demo: are rejected for their form.
  // The plugin part may itself contain a colon, as in core:path:default. A bad window pattern is
  // reported while resolving, not at the first call; position 2 counts from zero and points at the
  // bracket in ma[in.
  const struct {
    PermissionGrant grant;
    const char* error;
  } cases[] = {
      {grant_of({"nope:allow-read"}, {"main"}),
       "permission `nope:allow-read` names unknown plugin `nope`"},
      {grant_of({"demo:allow-delete"}, {"main"}), "permission `demo:allow-delete` not found"},
      {grant_of({"allow-read"}, {"main"}),
       "permission `allow-read` is not of the form <plugin>:<permission>"},
      {grant_of({"demo:"}, {"main"}),
       "permission `demo:` is not of the form <plugin>:<permission>"},
      {grant_of({"demo:allow-read"}, {"ma[in"}),
       "invalid glob pattern `ma[in`: unclosed character class at position 2"},
  };
  for (const auto& c : cases) {
    // The row's grant is wrapped in a list of one, so no other grant can cause the error.
    const auto resolved = resolve_grants(catalogue, {c.grant});
    ASSERT_FALSE(resolved.has_value()) << c.error;
    EXPECT_EQ(resolved.error(), c.error);
  }
}

TEST(ResolveGrants, GroupsExpandOnceEvenWhenTheyReferToThemselves) {
  // The read command is reached through all three permissions and the write command through
  // default and both. Each must still end up with one grant. An expansion that did not remember
  // the groups it had visited would not come back from loop.
  const auto resolved = resolve_grants(
      small_catalogue(), {grant_of({"demo:loop", "demo:default", "demo:both"}, {"main"})});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  ASSERT_EQ(resolved->allowed.size(), 2u);
  EXPECT_EQ(resolved->allowed.at("plugin:demo|read").size(), 1u);  // one grant, however reached
  EXPECT_EQ(resolved->allowed.at("plugin:demo|write").size(), 1u);
}

TEST(CommandAuthorityCheck, DenyWinsAndPatternsAndOriginsMatch) {
  PermissionCatalogue catalogue = small_catalogue();
  // The pattern tool-* gives read and write to each window whose label starts with tool-, which
  // includes tool-locked. The next grant takes write away from that one window again.
  PermissionGrant windows = grant_of({"demo:default"}, {"tool-*"});
  PermissionGrant deny = grant_of({"demo:deny-write"}, {"tool-locked"});
  PermissionGrant webview;
  webview.permissions = {"demo:allow-read"};
  // No window is named in this grant, so it can apply through the webview alone.
  webview.webviews = {"embedded"};
  PermissionGrant remote;
  remote.permissions = {"demo:allow-read"};
  // A remote grant needs its address pattern as well as the window; the star lets it cover the
  // pages below the given host.
  remote.origin = Origin::Kind::Remote;
  remote.remote_url_pattern = "https://docs.example/*";
  remote.windows = {"main"};

  // The grants have to be resolved before the catalogue is moved into the authority below, because
  // afterwards its contents are gone.
  auto granted = resolve_grants(catalogue, {windows, deny, webview, remote});
  ASSERT_TRUE(granted.has_value()) << granted.error();
  const CommandAuthority authority(std::move(catalogue), std::move(*granted));
  const Origin local = Origin::local();
  EXPECT_TRUE(authority.check("plugin:demo|write", "tool-a", local).has_value());
  // Window tool-locked matches the allowing pattern tool-* too, so the refusal shows that a denial
  // outweighs a grant, and the next line that it takes away only the denied command.
  EXPECT_FALSE(authority.check("plugin:demo|write", "tool-locked", local).has_value());
  EXPECT_TRUE(authority.check("plugin:demo|read", "tool-locked", local).has_value());
  EXPECT_FALSE(authority.check("plugin:demo|read", "other", local).has_value());
  // The window other matches no pattern, as the line before shows; the webview label in the fourth
  // argument is enough by itself.
  EXPECT_TRUE(authority.check("plugin:demo|read", "other", local, "embedded").has_value());
  EXPECT_TRUE(authority.check("plugin:demo|read", "main", Origin::remote("https://docs.example/a"))
                  .has_value());
  // Same window and command as before, but the address lies on another host and does not match the
  // pattern.
  EXPECT_FALSE(authority.check("plugin:demo|read", "main", Origin::remote("https://evil.example/a"))
                   .has_value());
  // The address matches here, yet the remote grant covers read only.
  EXPECT_FALSE(
      authority.check("plugin:demo|write", "main", Origin::remote("https://docs.example/a"))
          .has_value());
}

TEST(CommandAuthorityCheck, OwnCommandsAreCheckedOnlyWithAnAppManifest) {
  PermissionCatalogue catalogue;
  // Indexing creates the plugin under the special key. Its presence in the catalogue is what
  // distinguishes this case from the real grant, where own commands pass unchecked.
  catalogue["__app-acl__"].entries["allow-frpc-start"] = {"allow-frpc-start", {"frpc_start"}, {}};
  auto granted = resolve_grants(catalogue, {grant_of({"__app-acl__:allow-frpc-start"}, {"main"})});
  ASSERT_TRUE(granted.has_value()) << granted.error();
  // The resolver records the rule in its result, and the authority acts on it below.
  EXPECT_TRUE(granted->checks_own_commands);
  const CommandAuthority authority(std::move(catalogue), std::move(*granted));
  // With the manifest, own commands are keyed by their plain names and need a grant too.
  EXPECT_TRUE(authority.check("frpc_start", "main", Origin::local()).has_value());
  EXPECT_FALSE(authority.check("frpc_start", "other", Origin::local()).has_value());
  // No entry names frpc_stop at all, and it is refused just like a command that lacks a grant for
  // the window. In the real grant an unknown own command passes the check instead.
  EXPECT_EQ(authority.check("frpc_stop", "main", Origin::local()).error(),
            "Command frpc_stop not allowed by ACL");
}

}  // namespace
}  // namespace veltrun
