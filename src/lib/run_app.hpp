#pragma once
// run_app: the program's entry. In order: the web engine check (its message box, exit code 1),
// the quit flag, the compiled-in application context built on a thread with an 8 MiB stack,
// the shell engine with the program's hooks (set-up, commands, window close, tray, exit), and
// the event loop. Returns the process's exit code once the loop has ended:
//   0    quit through the tray, or window "main" closed with minimise-to-tray off
//   1    the web engine is missing
//   101  the context or the application could not be built, or set-up failed
// Every start-up failure is one line on standard error; on Windows the missing web engine is
// told in its own message box instead, and a failure of the context, the build or set-up
// (code 101) in a box titled "Veltrun" as well, which the program waits on before it exits.
// A quit ends the process once every frpc is stopped: a command task still blocked a few
// seconds on (in a data file that never answers) is left behind, and the process ends itself
// with the code instead of returning.
#include <span>

namespace veltrun {

int run_app(std::span<const char* const> args);

}  // namespace veltrun
