#pragma once
// The catalogue of permissions that the shell's plugins offer to the front end: per plugin,
// named entries that allow or deny commands, and groups that bundle entries (or, in the
// catalogue entry "core", other plugins' groups).
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace veltrun {

struct PermissionEntry {
  std::string identifier;  // equal to its key in PluginPermissions::entries
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow{};
  std::optional<std::vector<nlohmann::json>> scope_deny{};
  std::optional<std::vector<std::string>> platforms{};  // none: every platform
  std::optional<std::uint64_t> version{};
  std::optional<std::string> description{};
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Local identifiers of the same plugin ("allow-open"), or qualified ones ("core:app:default")
  std::vector<std::string> members;
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> entries;
  std::map<std::string, PermissionGroup> groups;
  std::optional<nlohmann::json> scope_schema;
};

// Catalogue key ("core", "core:window", "dialog", ...) to the plugin's permissions.
using PermissionCatalogue = std::map<std::string, PluginPermissions>;

// The catalogue of the shell's plugins as this program knows them.
PermissionCatalogue shell_permission_catalogue();

// The plugin name that command keys use: the catalogue key without "core:".
std::string plugin_name_of(std::string_view catalogue_key);

}  // namespace veltrun
