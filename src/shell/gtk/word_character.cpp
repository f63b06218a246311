/*
 * Sorts code points by GLib's Unicode category: "a", "7" and "_" count as word characters, while
 * "-", "/" and a space do not.
 */
#include <glib.h>

#include "shell/open_scope.hpp"

namespace veltrun::shell {

bool is_word_character(char32_t code_point) {
  switch (g_unichar_type(static_cast<gunichar>(code_point))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    // Numbers written as letters, such as the Roman numeral U+2163; superscripts and fractions are
    // in another category and fail.
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace veltrun::shell
