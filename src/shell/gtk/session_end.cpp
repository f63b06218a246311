#include "shell/gtk/session_end.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

namespace veltrun::shell::gtk {
namespace {

// Xlib keeps one handler for a lost connection per process, so its state is the process's.
std::function<void()>* display_lost_hook = nullptr;
XIOErrorHandler toolkit_handler = nullptr;  // GDK's: it reports the loss and exits

int on_display_io_error(Display* display) {
  static std::atomic<bool> once{false};
  if (!once.exchange(true) && display_lost_hook != nullptr && *display_lost_hook) {
    const int saved_errno = errno;  // GDK's report words the loss after it
    try {
      (*display_lost_hook)();
    } catch (...) {
      // The process ends all the same.
    }
    errno = saved_errno;
  }
  if (toolkit_handler != nullptr) return toolkit_handler(display);
  ::_exit(1);
}

}  // namespace

SessionEndWatch::SessionEndWatch(std::function<void()> quit, std::function<void()> display_lost)
    : quit_(std::move(quit)) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    sources_.push_back(g_unix_signal_add(sig, &SessionEndWatch::on_signal, this));
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    display_lost_hook = new std::function<void()>(std::move(display_lost));
    toolkit_handler = XSetIOErrorHandler(&on_display_io_error);
  }
}

SessionEndWatch::~SessionEndWatch() {
  for (guint source : sources_) g_source_remove(source);
  if (display_lost_hook != nullptr) {
    XSetIOErrorHandler(toolkit_handler);
    delete std::exchange(display_lost_hook, nullptr);
  }
}

gboolean SessionEndWatch::on_signal(gpointer self) {
  static_cast<SessionEndWatch*>(self)->quit_();
  return G_SOURCE_CONTINUE;
}

}  // namespace veltrun::shell::gtk
