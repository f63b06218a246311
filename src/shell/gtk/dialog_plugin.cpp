/*
 * Registers three dialog commands with the call router and shows a GTK dialog for each call. A
 * command first checks its arguments, rejecting the call at the first bad one, and only then
 * builds the dialog. The responder moves into a heap job passed as the signal's data, and the
 * command returns while the dialog is still open. The response handler takes the job back, answers
 * the page and disposes of the dialog, so a job lives for one response.
 */
#include "shell/gtk/dialog_plugin.hpp"

#include <utility>

#include "shell/gtk/gtk_engine.hpp"
#include "shell/plugin_args.hpp"

namespace veltrun::shell::gtk {

namespace {

// Null when the label names no window or its GTK window is already destroyed; GTK then shows the
// dialog without a parent.
GtkWindow* parent_of(GtkEngine& engine, const CallSource& source) {
  AppWindow* window = engine.find(source.window_label);
  return window != nullptr ? window->window() : nullptr;
}

// A path as the page receives it: JSON text must be UTF-8.
std::expected<std::string, std::string> utf8_path(GFile* file) {
  // Null for a file that is only reachable through a URI, such as one on a remote mount without a
  // local path.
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

// What an open file chooser needs until its response: where to answer, which shape the answer has,
// and our reference to the chooser, which no window holds for us.
struct OpenJob {
  Responder responder;
  bool multiple;
  GtkFileChooserNative* chooser;
};

// Owning the job in a unique_ptr from the first line frees it on every branch. The chosen files
// are read before the chooser is released at the end.
void on_open_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenJob> job(static_cast<OpenJob*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(job->chooser);
  // Cancelling and closing the chooser both arrive here and are answers, not errors: the page gets
  // null.
  if (response != GTK_RESPONSE_ACCEPT) {
    job->responder.resolve(nullptr);
  } else if (job->multiple) {
    nlohmann::json paths = nlohmann::json::array();
    // The caller owns both the list and a reference to each file, hence the full free after the
    // loop.
    GSList* files = gtk_file_chooser_get_files(chooser);
    std::string failure;
    for (GSList* item = files; item != nullptr; item = item->next) {
      auto path = utf8_path(G_FILE(item->data));
      if (path) {
        paths.push_back(std::move(*path));
      } else if (failure.empty()) {
        failure = path.error();
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (failure.empty()) {
      job->responder.resolve(paths);
    } else {
      job->responder.reject(failure);
    }
  } else {
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    auto path = file ? utf8_path(file.get()) : std::unexpected(std::string("no file was chosen"));
    if (path) {
      job->responder.resolve(nlohmann::json(std::move(*path)));
    } else {
      job->responder.reject(path.error());
    }
  }
  // The handler is disconnected while its job still exists; the job is deleted when this function
  // returns, and a later signal would otherwise reach freed memory.
  g_signal_handlers_disconnect_by_data(job->chooser, job.get());
  g_object_unref(job->chooser);
}

// The arguments are nested, so the outer reader takes out "options" and a second one reads the
// fields in it. The responder is moved only once nothing can be rejected any more.
void open(GtkEngine& engine, const CallSource& source, const nlohmann::json& json,
          Responder responder) {
  PluginArgs args(json, "open");
  auto options = args.object("options");
  if (!options) {
    return responder.reject(options.error());
  }
  PluginArgs option_args(**options, "open");
  auto title = option_args.optional_text("title");
  if (!title) {
    return responder.reject(title.error());
  }
  auto multiple = option_args.optional_flag("multiple");
  if (!multiple) {
    return responder.reject(multiple.error());
  }
  // A native chooser is not a widget: this returns a reference we own, and the response handler
  // gives it up with g_object_unref instead of destroying a widget.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title->value_or("").c_str(), parent_of(engine, source), GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple->value_or(false));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* job = new OpenJob{std::move(responder), multiple->value_or(false), chooser};
  connect(chooser, "response", &on_open_response, job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// No dialog pointer is kept here, since the signal passes the dialog itself.
struct MessageJob {
  Responder responder;
  bool confirm;
};

// For a confirm, only the OK button gives true; Cancel, Escape and the window's close button all
// give false. A plain message answers null however it was closed.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
  if (job->confirm) {
    job->responder.resolve(nlohmann::json(response == GTK_RESPONSE_OK));
  } else {
    job->responder.resolve(nullptr);
  }
  // Destroying the dialog comes last, after the handler is disconnected, so nothing emitted during
  // destruction can use the job.
  g_signal_handlers_disconnect_by_data(dialog, job.get());
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Serves both commands: confirm picks the buttons, the form of the answer and the command name
// used in error texts.
void message(GtkEngine& engine, bool confirm, const CallSource& source,
             const nlohmann::json& json, Responder responder) {
  std::string_view command = confirm ? "confirm" : "message";
  PluginArgs args(json, command);
  auto text = args.text("message");
  if (!text) {
    return responder.reject(text.error());
  }
  auto title = args.optional_text("title");
  if (!title) {
    return responder.reject(title.error());
  }
  auto kind = args.optional_text("kind");
  if (!kind) {
    return responder.reject(kind.error());
  }
  // An absent kind equals none of the texts and has no value, so it passes every branch and stays
  // at info. "info" is let through by the last test, and "loud" is rejected before a dialog
  // exists.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == "warning") {
    type = GTK_MESSAGE_WARNING;
  } else if (*kind == "error") {
    type = GTK_MESSAGE_ERROR;
  } else if (kind->has_value() && *kind != "info") {
    return responder.reject(invalid_args_text(
        "kind", command, "unknown kind `" + **kind + "`, expected info, warning or error"));
  }
  // The text goes in through "%s" because this parameter is a printf format; a page's "100% done"
  // would otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_of(engine, source),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or("").c_str());
  auto* job = new MessageJob{std::move(responder), confirm};
  connect(dialog, "response", &on_message_response, job);
  gtk_widget_show(dialog);
}

}  // namespace

// The handlers keep a reference to the engine, so it must outlive the router's use of them.
void add_dialog_plugin(CallRouter& router, GtkEngine& engine) {
  router.add_plugin_command(
      "plugin:dialog|open",
      [&engine](const CallSource& source, const nlohmann::json& args, Responder responder) {
        open(engine, source, args, std::move(responder));
      });
  router.add_plugin_command(
      "plugin:dialog|message",
      [&engine](const CallSource& source, const nlohmann::json& args, Responder responder) {
        message(engine, false, source, args, std::move(responder));
      });
  router.add_plugin_command(
      "plugin:dialog|confirm",
      [&engine](const CallSource& source, const nlohmann::json& args, Responder responder) {
        message(engine, true, source, args, std::move(responder));
      });
}

}  // namespace veltrun::shell::gtk
