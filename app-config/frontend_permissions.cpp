/*
 * Lists what the window "main" may call and resolves that list against the catalogue.
 */
#include "app-config/frontend_permissions.hpp"

#include <utility>

namespace veltrun {

std::vector<PermissionGrant> frontend_permission_grants() {
  PermissionGrant main;
  main.permissions = {"core:default",           "dialog:default",    "shell:allow-open",
                      "shell:allow-execute",    "shell:allow-spawn", "shell:allow-kill",
                      "shell:allow-stdin-write"};
  main.origin = Origin::Kind::Local;
  main.windows = {"main"};
  return {std::move(main)};
}

std::expected<CommandAuthority, std::string> build_command_authority() {
  PermissionCatalogue catalogue = shell_permission_catalogue();
  auto granted = resolve_grants(catalogue, frontend_permission_grants());
  if (!granted) return std::unexpected(granted.error());
  // The catalogue is moved only after resolving has read it. The resolved grants hold their own
  // patterns and no pointers into it.
  return CommandAuthority(std::move(catalogue), std::move(*granted));
}

}  // namespace veltrun
