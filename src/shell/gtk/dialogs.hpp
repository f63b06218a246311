#pragma once
// The dialog plugin's dialogs on GTK: the file chooser through GtkFileChooserNative (a portal is
// used where there is one) and the message box; both modal to `parent` (may be nullptr), neither
// blocks the loop. `done` runs on the loop thread once the dialog has ended.
#include <gtk/gtk.h>

#include "shell/dialog_plugin.hpp"

namespace veltrun::shell::gtk {

void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, FileDialogDone done);
void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog, MessageDialogDone done);

}  // namespace veltrun::shell::gtk
