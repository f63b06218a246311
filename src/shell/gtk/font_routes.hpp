#pragma once
// The web processes' fontconfig set up with the rules of missing_font_rules (shell/font_stacks):
// a configuration in the user's runtime directory that includes the one in use, named in
// FONTCONFIG_FILE before the first web process starts, since each inherits this environment.
#include <optional>
#include <string>
#include <vector>

#include "shell/font_stacks.hpp"

namespace veltrun::shell::gtk {

// FONTCONFIG_FILE as it was before, for the programs launched for the user; nothing changes
// (and nothing is returned) when no family needs a rule or the file cannot be written.
struct FontEnvironment {
  std::optional<std::string> previous;  // unset before: nothing
};
std::optional<FontEnvironment> route_missing_fonts(const std::vector<FontStack>& stacks,
                                                   const std::string& identifier);

// Whether WebKit takes fontconfig's answer for this family as the family itself: the font
// found is of that family or of one fontconfig binds to it (a metric-compatible alias).
bool fontconfig_has_family(const std::string& family);

}  // namespace veltrun::shell::gtk
