#pragma once
// Small helpers over GLib's C API: typed signal connection (the GCallback cast trips
// -Wcast-function-type, so it lives here once), owning pointers, running code on the loop
// thread, and the UTF-8 text of a GError.
#include <functional>
#include <memory>
#include <string>

#include <glib-object.h>

namespace veltrun::shell::gtk {

template <typename Function>
GCallback as_callback(Function* function) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
  return reinterpret_cast<GCallback>(function);
#pragma GCC diagnostic pop
}

template <typename Function>
gulong connect(gpointer instance, const char* signal, Function* handler, gpointer data) {
  return g_signal_connect_data(instance, signal, as_callback(handler), data, nullptr,
                               G_CONNECT_DEFAULT);
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Runs `task` on the default main context's loop, from any thread, after what is queued.
void post_to_loop(std::function<void()> task);

// error->message, or `fallback` when there is no error; frees the error.
std::string take_error_text(GError* error, const char* fallback = "unknown error");

}  // namespace veltrun::shell::gtk
