#include "platform/start_failure.hpp"

namespace veltrun {

// A desktop start on Linux keeps standard error in the session's log, and the platform layer
// has no GUI toolkit to show a box with.
void show_start_failure(std::string_view, std::string_view) {}

}  // namespace veltrun
