/*
 * Shows file choosers and message boxes and reports how each ended through a callback. Each show
 * function puts the callback in a heap job, connects the response signal and returns at once. The
 * response handler takes the job over, calls the callback, then disconnects and releases the
 * dialog. The callback therefore runs while the dialog still exists.
 */
#include "shell/gtk/dialogs.hpp"

#include <memory>
#include <utility>

#include "shell/gtk/glib_util.hpp"

namespace veltrun::shell::gtk {

namespace {

// A path as the page receives it: JSON text must be UTF-8.
std::expected<std::string, std::string> utf8_path(GFile* file) {
  // No local path means an error rather than an empty string, so the caller cannot mistake it for
  // a chosen path.
  GCharPtr path(g_file_get_path(file));
  if (!path) {
    return std::unexpected("the chosen file has no local path");
  }
  GError* error = nullptr;
  GCharPtr text(g_filename_to_utf8(path.get(), -1, nullptr, nullptr, &error));
  if (!text) {
    return std::unexpected(take_error_text(error));
  }
  return std::string(text.get());
}

// Gives all paths or an error, never a part of them: the first file that cannot be turned into
// UTF-8 decides the text. A single choice comes back as a list of one.
FileChoice chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  std::string failure;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    auto path = utf8_path(G_FILE(item->data));
    if (path) {
      paths.push_back(std::move(*path));
    } else if (failure.empty()) {
      failure = path.error();
    }
  }
  // GTK hands over the list together with a reference to each file.
  g_slist_free_full(files, g_object_unref);
  if (!failure.empty()) {
    return std::unexpected(failure);
  }
  return paths;
}

// Holds our only reference to the chooser between showing it and its response.
struct FileJob {
  FileDialogDone done;
  GtkFileChooserNative* chooser;
};

// Three outcomes reach the callback: a list of paths, an empty optional when the user cancelled,
// or an error text from chosen_paths.
void on_file_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<FileJob> job(static_cast<FileJob*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    job->done(chosen_paths(GTK_FILE_CHOOSER(job->chooser)));
  } else {
    job->done(std::optional<std::vector<std::string>>());
  }
  // Disconnecting needs the job's address as the key, so it comes before the unique_ptr deletes
  // the job at the end of the function.
  g_signal_handlers_disconnect_by_data(job->chooser, job.get());
  g_object_unref(job->chooser);
}

struct MessageJob {
  MessageDialogDone done;
};

// The answer is a plain bool for both kinds of box: true for OK, false for Cancel or for closing
// the window, even where OK is the only button.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  job->done(response == GTK_RESPONSE_OK);
  g_signal_handlers_disconnect_by_data(dialog, job.get());
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Without a default label the compiler can warn when a new kind is added; until handled, such a
// value falls out of the switch and shows as info.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

// The chooser is created with a reference that passes to the job, and on_file_response drops it.
// The dialog description is only read during this call, so it need not outlive it.
void show_file_dialog(GtkWindow* parent, const FileDialog& dialog, FileDialogDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* job = new FileJob{std::move(done), chooser};
  connect(chooser, "response", &on_file_response, job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message_dialog(GtkWindow* parent, const MessageDialog& dialog, MessageDialogDone done) {
  // The text is an argument to "%s", not the format itself, so percent signs in it are shown as
  // they are.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(dialog.kind), dialog.confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  auto* job = new MessageJob{std::move(done)};
  connect(box, "response", &on_message_response, job);
  gtk_widget_show(box);
}

}  // namespace veltrun::shell::gtk
