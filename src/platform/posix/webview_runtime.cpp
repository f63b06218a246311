/*
 * Reports the webview runtime as always installed and writes error messages to standard error.
 */
#include "platform/webview_runtime.hpp"

#include <cstdio>
#include <string>

namespace veltrun {

bool webview_runtime_installed() { return true; }

void show_error_message_box(std::string_view title, std::string_view text) {
  std::string message;
  // The 2 covers both newlines.
  message.reserve(title.size() + text.size() + 2);
  message.append(title).append("\n").append(text).append("\n");
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}

}  // namespace veltrun
