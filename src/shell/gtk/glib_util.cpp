#include "shell/gtk/glib_util.hpp"

#include <utility>

namespace veltrun::shell::gtk {

namespace {

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    // Posted tasks are our own; nothing may unwind into the loop's C frames.
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_loop(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

std::string take_error_text(GError* error, const char* fallback) {
  if (error == nullptr) {
    return fallback;
  }
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

}  // namespace veltrun::shell::gtk
