#pragma once
// How the session or the system ends the program from outside, as calls the engine can act
// on: SIGTERM, SIGHUP and SIGINT (a plain kill, the end of the login session, ^C), and the
// loss of the X display, after which no loop can run (internal to src/shell).
#include <glib.h>

#include <functional>
#include <vector>

namespace veltrun::shell::gtk {

class SessionEndWatch {
 public:
  // `quit` runs on the loop thread for every such signal. `display_lost` runs once on the
  // thread whose X call found the display gone; GDK then ends the process (exit code 1).
  // One watch at a time: the display handler is the process's.
  SessionEndWatch(std::function<void()> quit, std::function<void()> display_lost);
  ~SessionEndWatch();  // the signals take their default action again
  SessionEndWatch(const SessionEndWatch&) = delete;
  SessionEndWatch& operator=(const SessionEndWatch&) = delete;

 private:
  static gboolean on_signal(gpointer self);

  std::function<void()> quit_;
  std::vector<guint> sources_;
};

}  // namespace veltrun::shell::gtk
