// The bare web view the app is measured against: GTK 3 + WebKitGTK with the app's web context,
// web-view settings, custom scheme and main window, serving a one-line page, and a reply
// handler that echoes each message at once. Whatever the app costs beyond this is its own.
//
// The page paints the colour the start-up benchmark waits for at the point it samples (the
// app's sidebar), and gets window.__VELTRUN_IPC__.invoke(command, args) as the app's page
// has it, so the bridge benchmark drives both alike: the call posts its JSON text, the reply
// is that text, parsed again. Options: --automation (WebDriver may drive it); --page DIR (serve
// the files of DIR, a built front end such as dist-floor, instead of the one-line page);
// --close-hides (a close request hides the window, as the app's does with "minimise to tray"
// on, so that the idle benchmark has a hidden reference).
#include <cstdlib>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_url.hpp"
#include "shell/gtk/glib_util.hpp"

namespace {

using veltrun::shell::custom_scheme_origin;
using veltrun::shell::gtk::connect;
using veltrun::shell::gtk::GObjectPtr;

constexpr std::string_view page =
    "<!doctype html><body style=\"margin:0;background:#1d1e1f\"></body>\n";

constexpr const char* channel = "echo";

constexpr const char* invoke_script =
    "window.__VELTRUN_IPC__ = { invoke: (command, args) => window.webkit.messageHandlers.echo"
    ".postMessage(JSON.stringify({ command, args })).then((text) => JSON.parse(text).args) };";

void respond(WebKitURISchemeRequest* request, GBytes* bytes, const char* content_type) {
  GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");  // module scripts need it
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GBytes* bytes = g_bytes_new_static(page.data(), page.size());
  respond(request, bytes, "text/html");
  g_bytes_unref(bytes);
}

const char* content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

// A file of the directory given, read whole at each request (the page cache keeps it, as the
// app keeps its assets in memory); nothing outside the directory.
void serve_file(WebKitURISchemeRequest* request, gpointer dir) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.ends_with('/')) path += "index.html";
  GError* error = nullptr;
  gchar* contents = nullptr;
  gsize length = 0;
  const std::string file = static_cast<const char*>(dir) + path;
  if (path.find("..") != std::string_view::npos) {
    error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "outside the page directory");
  } else if (g_file_get_contents(file.c_str(), &contents, &length, &error)) {
    GBytes* bytes = g_bytes_new_take(contents, length);
    respond(request, bytes, content_type_of(path));
    g_bytes_unref(bytes);
    return;
  }
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
              gpointer) {
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  connect(session, "create-web-view", &automation_view, view);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  bool close_hides = false;
  const char* page_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      automation = true;
    } else if (arg == "--close-hides") {
      close_hides = true;
    } else if (arg == "--page" && i + 1 < argc) {
      page_dir = argv[++i];
    } else {
      g_printerr("bare_webview: usage: %s [--automation] [--close-hides] [--page DIR]\n", argv[0]);
      return EXIT_FAILURE;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    g_printerr("bare_webview: cannot open the display\n");
    return EXIT_FAILURE;
  }

  // As the app's engine: an ephemeral context, the content under a secure, CORS-enabled
  // scheme of its own.
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  const std::string scheme(custom_scheme_origin.scheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(),
                                         page_dir != nullptr ? serve_file : serve_page,
                                         const_cast<char*>(page_dir), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // As the app's window: its page scripts at document start, a message handler with reply,
  // software rendering.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* script =
      webkit_user_script_new(invoke_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), channel,
                                                                         nullptr);
  connect(content.get(), "script-message-with-reply-received::echo", &echo, nullptr);
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
      "settings", settings.get(), "is-controlled-by-automation", static_cast<gboolean>(automation),
      nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    connect(context.get(), "automation-started", &automation_started, view);
  }

  // Window "main" as the app configures it.
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Veltrun");
  gtk_window_set_default_size(window, 960, 640);
  GdkGeometry geometry{};
  geometry.min_width = 800;
  geometry.min_height = 500;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(window));
  connect(window, "destroy", +[](GtkWidget*, gpointer) { gtk_main_quit(); }, nullptr);
  if (close_hides) {
    connect(window, "delete-event", +[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
      gtk_widget_hide(widget);
      return TRUE;
    }, nullptr);
  }

  const std::string address = veltrun::shell::start_address(custom_scheme_origin, "index.html");
  webkit_web_view_load_uri(view, address.c_str());
  gtk_main();
  return EXIT_SUCCESS;
}
