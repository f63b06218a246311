#pragma once
// The shell plugin's desktop services on GTK: opening an address with the desktop's default
// handler for its scheme, and the Unicode word-character test of the open scope.
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace veltrun::shell::gtk {

// A variable this program set in its environment for its web processes, with its value before
// (none: it was unset).
struct OwnVariable {
  std::string name;
  std::optional<std::string> previous;
};

// `own`: what this program set for its web processes; the launched program gets each variable
// as it was before.
std::expected<void, std::string> launch_default_handler(const std::string& address,
                                                        const std::vector<OwnVariable>& own = {});

// A letter, mark, decimal digit or connector punctuation ("_"), by GLib's Unicode tables.
bool is_word_character(char32_t code_point);

}  // namespace veltrun::shell::gtk
