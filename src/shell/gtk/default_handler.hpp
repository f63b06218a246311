#pragma once
// The shell plugin's desktop services on GTK: opening an address with the desktop's default
// handler for its scheme, and the Unicode word-character test of the open scope.
#include <expected>
#include <optional>
#include <string>

#include "shell/gtk/font_routes.hpp"

namespace veltrun::shell::gtk {

// `fonts`: this program's font rules, when it uses them; the launched program gets the
// FONTCONFIG_FILE that was there before them.
std::expected<void, std::string> launch_default_handler(
    const std::string& address, const std::optional<FontEnvironment>& fonts = std::nullopt);

// A letter, mark, decimal digit or connector punctuation ("_"), by GLib's Unicode tables.
bool is_word_character(char32_t code_point);

}  // namespace veltrun::shell::gtk
