#include <string_view>

#include "shell/engine.hpp"

namespace veltrun::shell {

bool automation_requested(std::span<const char* const> args) {
#ifdef VELTRUN_AUTOMATION
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != nullptr && std::string_view(args[i]) == "--automation") {
      return true;
    }
  }
#else
  (void)args;  // release builds take no options at all
#endif
  return false;
}

}  // namespace veltrun::shell
