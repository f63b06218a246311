#pragma once
// The dialog plugin's commands, on GTK:
// - "plugin:dialog|open" {options: {title?, multiple?}}: the desktop's file chooser (through
//   GtkFileChooserNative, so a portal is used where there is one); answers the chosen path,
//   a list of paths when multiple, or null when cancelled;
// - "plugin:dialog|message" {message, title?, kind?}: a message box; answers null once closed;
// - "plugin:dialog|confirm" {message, title?, kind?}: OK / Cancel; answers true or false.
// kind is "info" (the default), "warning" or "error". Every dialog is modal to the calling
// window and never blocks the loop.
#include "shell/call_router.hpp"

namespace veltrun::shell::gtk {

class GtkEngine;

void add_dialog_plugin(CallRouter& router, GtkEngine& engine);

}  // namespace veltrun::shell::gtk
