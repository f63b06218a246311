#pragma once
// What the front end of window "main" may call among the shell's plugin commands.
#include <expected>
#include <string>
#include <vector>

#include "app-config/command_authority.hpp"

namespace veltrun {

// One grant for window "main", the application's own content only, no webview label: the core
// defaults, the dialog defaults and five commands of the shell facility.
std::vector<PermissionGrant> frontend_permission_grants();

// The catalogue and the grants above, resolved.
std::expected<CommandAuthority, std::string> build_command_authority();

}  // namespace veltrun
