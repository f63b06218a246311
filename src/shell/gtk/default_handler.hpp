#pragma once
// The shell plugin's desktop services on GTK: opening an address with the desktop's default
// handler for its scheme, and the Unicode word-character test of the open scope.
#include <expected>
#include <optional>
#include <string>

namespace veltrun::shell::gtk {

// `font_config`: when set, the FONTCONFIG_FILE the launched program gets (unset where the
// inner value is nothing).
std::expected<void, std::string> launch_default_handler(
    const std::string& address,
    const std::optional<std::optional<std::string>>& font_config = std::nullopt);

// A letter, mark, decimal digit or connector punctuation ("_"), by GLib's Unicode tables.
bool is_word_character(char32_t code_point);

}  // namespace veltrun::shell::gtk
