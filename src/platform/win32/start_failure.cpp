/*
 * Shows a start failure in an error message box, without the line's final line feed.
 */
#include "platform/start_failure.hpp"

#include <windows.h>

#include "platform/win32/message_box.hpp"

namespace veltrun {

void show_start_failure(std::string_view title, std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  win32::show_error_message_box_using(MessageBoxW, title, line);
}

}  // namespace veltrun
