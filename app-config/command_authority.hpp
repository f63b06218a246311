#pragma once
// Which of the shell's plugin commands the front end may call, from which window and content.
// The grants are resolved from the permission catalogue once, when the application context is
// built; the shell asks `check` before any plugin command runs.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app-config/glob_pattern.hpp"
#include "app-config/permissions.hpp"

namespace veltrun {

// Where the calling content comes from.
struct Origin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // Remote only

  static Origin local() { return {Kind::Local, {}}; }  // the application's own embedded content
  static Origin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// The content a grant applies to: the application's own, or remote pages matching a pattern.
struct GrantOrigin {
  Origin::Kind kind = Origin::Kind::Local;
  std::optional<GlobPattern> url_pattern;  // Remote only
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // key into GrantedCommands::command_scopes
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantedCommands {
  // Command key ("plugin:" + plugin + "|" + command) to the grants that allow / deny it.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool checks_own_commands = false;  // only with an "__app-acl__" manifest in the catalogue
};

// A grant before resolution: permission identifiers ("core:default", "shell:allow-open": the
// catalogue key, ":", then an entry or group of it) for some windows, webviews and content.
struct PermissionGrant {
  std::vector<std::string> permissions;
  Origin::Kind origin = Origin::Kind::Local;
  std::string remote_url_pattern;  // Remote only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// Expands the grants' groups through the catalogue down to entries and adds each entry's
// commands to `allowed` / `denied`, one CommandGrant per grant and key. Fails on an identifier
// the catalogue lacks and on a pattern that does not compile.
std::expected<GrantedCommands, std::string> resolve_grants(
    const PermissionCatalogue& catalogue, const std::vector<PermissionGrant>& grants);

class CommandAuthority {
 public:
  CommandAuthority(PermissionCatalogue catalogue, GrantedCommands granted);

  // Lets a call through, or refuses it with "Command <command> not allowed by ACL". A command
  // without the "plugin:" prefix is one of the program's own and passes unless the catalogue
  // checks own commands. A plugin command passes when no matching grant denies it and one
  // allows it; a grant matches when its origin matches and one of its webview patterns matches
  // the webview label or one of its window patterns the window label.
  std::expected<void, std::string> check(std::string_view command, std::string_view window_label,
                                         const Origin& origin,
                                         std::string_view webview_label = {}) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const GrantedCommands& granted() const { return granted_; }

 private:
  PermissionCatalogue catalogue_;
  GrantedCommands granted_;
};

}  // namespace veltrun
