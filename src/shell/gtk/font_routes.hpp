#pragma once
// The web processes' fontconfig set up with the rules of missing_font_rules (shell/font_stacks):
// a configuration in the user's runtime directory that includes the one in use, named in
// FONTCONFIG_FILE before the first web process starts, since each inherits this environment.
#include <optional>
#include <string>
#include <vector>

#include "shell/font_stacks.hpp"

namespace veltrun::shell::gtk {

struct FontEnvironment {
  std::string rules_file;
  // FONTCONFIG_FILE as it was before, for the programs launched for the user; unset: nothing.
  std::optional<std::string> previous;
};

// Works out the rules and writes them, touching no environment, so it may run on a thread of
// its own while GTK starts. Nothing when no family needs a rule or the file cannot be written.
std::optional<FontEnvironment> write_missing_font_rules(const std::vector<FontStack>& stacks,
                                                        const std::string& identifier);

// Names the rules in FONTCONFIG_FILE: on the loop thread, before any web process starts.
void use_font_rules(const FontEnvironment& environment);

// Whether WebKit takes fontconfig's answer for this family as the family itself: the font
// found is of that family or of one fontconfig binds to it (a metric-compatible alias).
bool fontconfig_has_family(const std::string& family);

}  // namespace veltrun::shell::gtk
