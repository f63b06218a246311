/*
 * Opens an address with the program the desktop has set for its scheme, and classifies characters
 * by their Unicode category. A launch goes from scheme to handler to a launch context, whose
 * environment is adjusted for the child alone, and each step that fails returns its reason as
 * text.
 */
#include "shell/gtk/default_handler.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/gtk/glib_util.hpp"

namespace veltrun::shell::gtk {

// gtk_show_uri_on_window reports success even where no application handles the scheme, so
// the handler is looked up first and launched directly.
std::expected<void, std::string> launch_default_handler(
    const std::string& address, const std::optional<FontEnvironment>& fonts) {
  // Null when the text has no scheme, as in "notes.txt"; "mailto:someone" gives "mailto".
  GCharPtr scheme(g_uri_parse_scheme(address.c_str()));
  if (!scheme) {
    return std::unexpected("not an address: " + address);
  }
  GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!handler) {
    return std::unexpected("no application is set to open " + std::string(scheme.get()) +
                           " addresses");
  }
  // A one-element list on the stack is enough, since GLib only reads it during the call; it must
  // not be freed as a GList.
  GList addresses{const_cast<char*>(address.c_str()), nullptr, nullptr};
  GObjectPtr<GdkAppLaunchContext> context(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  // The changes are made on the launch context, so this process and its web processes keep their
  // own FONTCONFIG_FILE. If the variable was unset before, it has to be removed rather than left
  // out, or the child would inherit ours.
  if (fonts) {
    if (fonts->previous) {
      g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context.get()), "FONTCONFIG_FILE",
                                  fonts->previous->c_str());
    } else {
      g_app_launch_context_unsetenv(G_APP_LAUNCH_CONTEXT(context.get()), "FONTCONFIG_FILE");
    }
  }
  GError* error = nullptr;
  if (!g_app_info_launch_uris(handler.get(), &addresses, G_APP_LAUNCH_CONTEXT(context.get()),
                              &error)) {
    return std::unexpected(take_error_text(error));
  }
  return {};
}

// Goes by general category: "é", a combining accent, "7", "_" and the Roman numeral "Ⅷ" (a letter
// number) count, while "-", a space and "½" (another kind of number) do not.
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
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

}  // namespace veltrun::shell::gtk
