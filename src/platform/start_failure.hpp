#pragma once
// A start that fails before the program has a window of its own is told on standard error,
// which is where a program started from a terminal is heard. A Windows program of the GUI
// subsystem started from Explorer has no standard error that anyone reads, so there the same
// line is shown in an error box too.
#include <string_view>

namespace veltrun {

// `line` is the one already written to standard error (UTF-8, its line feed at the end, which
// the box leaves out).
//   Windows: MessageBoxW(nullptr, line, title, MB_OK | MB_ICONERROR), modal until dismissed.
//   Linux: nothing more.
void show_start_failure(std::string_view title, std::string_view line);

}  // namespace veltrun
