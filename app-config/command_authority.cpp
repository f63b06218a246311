/*
 * Turns permission grants into two lookup tables, allowed and denied, and answers from them
 * whether a call may run. `resolve_grants` takes the grants one by one: it compiles the patterns,
 * walks the identifiers down to catalogue entries and files a copy of the compiled grant under
 * each command key. `CommandAuthority::check` then needs only a key lookup and pattern matching,
 * without walking the catalogue again. Lookup is by exact key, so the text built in `add_keys` has
 * to equal the command string a caller passes to `check`. The first error ends resolution, and no
 * partial tables are returned.
 */
#include "app-config/command_authority.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace veltrun {
namespace {

// Used both to build the table keys and to recognise plugin commands in `check`, so the two stay
// in step.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kAppManifest = "__app-acl__";  // the program's own commands

struct QualifiedId {
  std::string catalogue_key;
  std::string local;
};

std::expected<QualifiedId, std::string> split_identifier(std::string_view identifier) {
  // Splits at the last colon because catalogue keys may hold one themselves: "core:window:default"
  // gives key "core:window" and local name "default".
  const std::size_t colon = identifier.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == identifier.size()) {
    return std::unexpected("permission `" + std::string(identifier) +
                           "` is not of the form <plugin>:<permission>");
  }
  return QualifiedId{std::string(identifier.substr(0, colon)),
                     std::string(identifier.substr(colon + 1))};
}

// Walks groups down to entries, each entry once, in first-seen order.
class Expander {
 public:
  explicit Expander(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  // Walks depth first and appends the entries it reaches to `entries_`. After an error the entries
  // collected so far stay there, so the caller must drop the whole expander.
  std::expected<void, std::string> expand(std::string_view identifier) {
    auto id = split_identifier(identifier);
    if (!id) return std::unexpected(id.error());
    const std::string qualified = id->catalogue_key + ":" + id->local;
    // The mark is set before the members are walked; set afterwards, a group that reaches itself
    // would recurse without end.
    if (!visited_.insert(qualified).second) return {};  // already taken, or a cycle

    const auto plugin = catalogue_.find(id->catalogue_key);
    if (plugin == catalogue_.end()) {
      return std::unexpected("permission `" + qualified + "` names unknown plugin `" +
                             id->catalogue_key + "`");
    }
    const PluginPermissions& permissions = plugin->second;

    const PermissionGroup* group = nullptr;
    // Groups win over an entry of the same name. Without a default group, "default" is looked up
    // like any other name.
    if (id->local == "default" && permissions.default_group) {
      group = &*permissions.default_group;
    } else if (const auto g = permissions.groups.find(id->local); g != permissions.groups.end()) {
      group = &g->second;
    }
    if (group != nullptr) {
      for (const std::string& member : group->members) {
        // A member with a ":" is qualified; otherwise it belongs to the group's own plugin.
        const std::string member_id =
            member.find(':') == std::string::npos ? id->catalogue_key + ":" + member : member;
        if (auto done = expand(member_id); !done) return done;
      }
      return {};
    }
    const auto entry = permissions.entries.find(id->local);
    if (entry == permissions.entries.end()) {
      return std::unexpected("permission `" + qualified + "` not found");
    }
    // The pointer refers into the catalogue, which must stay alive and unchanged while the entries
    // are read. The key goes along because `add_keys` needs it for the prefix.
    entries_.emplace_back(id->catalogue_key, &entry->second);
    return {};
  }

  const std::vector<std::pair<std::string, const PermissionEntry*>>& entries() const {
    return entries_;
  }

 private:
  const PermissionCatalogue& catalogue_;
  std::set<std::string> visited_;
  std::vector<std::pair<std::string, const PermissionEntry*>> entries_;
};

std::expected<std::vector<GlobPattern>, std::string> compile_all(
    const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> compiled;
  for (const std::string& pattern : patterns) {
    auto glob = GlobPattern::compile(pattern);
    if (!glob) return std::unexpected(glob.error());
    compiled.push_back(std::move(*glob));
  }
  return compiled;
}

// Empty window or webview lists compile to empty lists, which match no label; a grant with both
// empty therefore never applies.
std::expected<CommandGrant, std::string> compile_grant(const PermissionGrant& grant) {
  CommandGrant compiled;
  compiled.origin.kind = grant.origin;
  if (grant.origin == Origin::Kind::Remote) {
    auto url = GlobPattern::compile(grant.remote_url_pattern);
    if (!url) return std::unexpected(url.error());
    compiled.origin.url_pattern = std::move(*url);
  }
  auto windows = compile_all(grant.windows);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_all(grant.webviews);
  if (!webviews) return std::unexpected(webviews.error());
  compiled.window_patterns = std::move(*windows);
  compiled.webview_patterns = std::move(*webviews);
  return compiled;
}

// Plugin commands are keyed "plugin:" + plugin + "|" + command; own commands by their name.
void add_keys(std::map<std::string, std::vector<CommandGrant>>& table,
              std::set<std::string>& keys_of_this_grant, std::string_view catalogue_key,
              const std::vector<std::string>& commands, const CommandGrant& grant) {
  // `plugin_name_of` drops "core:", so "core:window" with command "set_title" gives the key
  // "plugin:window|set_title".
  const std::string prefix = catalogue_key == kAppManifest
                                 ? std::string()
                                 : std::string(kPluginPrefix) + plugin_name_of(catalogue_key) + "|";
  for (const std::string& command : commands) {
    std::string key = prefix + command;
    // Several entries of one grant can name the same command, as the dialog's "allow-message" and
    // "allow-ask" both do with "message"; the set keeps the grant from being filed twice under
    // that key.
    if (keys_of_this_grant.insert(key).second) table[std::move(key)].push_back(grant);
  }
}

bool origin_matches(const GrantOrigin& grant, const Origin& caller) {
  if (grant.kind != caller.kind) return false;
  // A local caller's URL is not looked at. A remote grant without a pattern matches nothing.
  return grant.kind == Origin::Kind::Local ||
         (grant.url_pattern && grant.url_pattern->matches(caller.url));
}

bool grant_matches(const CommandGrant& grant, std::string_view window, std::string_view webview,
                   const Origin& origin) {
  if (!origin_matches(grant.origin, origin)) return false;
  const auto matches = [](std::string_view label) {
    return [label](const GlobPattern& p) { return p.matches(label); };
  };
  // One matching label is enough. With the default empty webview label, a webview pattern matches
  // only if it accepts empty text, as "*" does.
  return std::any_of(grant.webview_patterns.begin(), grant.webview_patterns.end(),
                     matches(webview)) ||
         std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(), matches(window));
}

bool any_grant_matches(const std::map<std::string, std::vector<CommandGrant>>& table,
                       std::string_view key, std::string_view window, std::string_view webview,
                       const Origin& origin) {
  const auto found = table.find(std::string(key));
  if (found == table.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const CommandGrant& g) {
    return grant_matches(g, window, webview, origin);
  });
}

}  // namespace

std::expected<GrantedCommands, std::string> resolve_grants(
    const PermissionCatalogue& catalogue, const std::vector<PermissionGrant>& grants) {
  GrantedCommands granted;
  granted.checks_own_commands = catalogue.contains(std::string(kAppManifest));
  for (const PermissionGrant& grant : grants) {
    auto compiled = compile_grant(grant);
    if (!compiled) return std::unexpected(compiled.error());

    // Each grant needs its own expander: with a shared visited set, a permission named in two
    // grants would be skipped in the second, and that grant's windows would lose it.
    Expander expander(catalogue);
    for (const std::string& identifier : grant.permissions) {
      if (auto done = expander.expand(identifier); !done) return std::unexpected(done.error());
    }
    // Allowed and denied keys are tracked apart, so a command that one grant both allows and
    // denies lands in both tables, and the denial wins in `check`.
    std::set<std::string> allowed_keys, denied_keys;
    for (const auto& [catalogue_key, entry] : expander.entries()) {
      add_keys(granted.allowed, allowed_keys, catalogue_key, entry->allowed_commands, *compiled);
      add_keys(granted.denied, denied_keys, catalogue_key, entry->denied_commands, *compiled);
    }
  }
  return granted;
}

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, GrantedCommands granted)
    : catalogue_(std::move(catalogue)), granted_(std::move(granted)) {}

std::expected<void, std::string> CommandAuthority::check(std::string_view command,
                                                         std::string_view window_label,
                                                         const Origin& origin,
                                                         std::string_view webview_label) const {
  if (!command.starts_with(kPluginPrefix) && !granted_.checks_own_commands) return {};
  // A key found in neither table is refused, so an unknown plugin command fails the same way as
  // one that was not granted.
  if (!any_grant_matches(granted_.denied, command, window_label, webview_label, origin) &&
      any_grant_matches(granted_.allowed, command, window_label, webview_label, origin)) {
    return {};
  }
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace veltrun
