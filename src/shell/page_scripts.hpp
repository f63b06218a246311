#pragma once
// The scripts every page of a window gets at document start, in this order: the bridge, the
// dialog plugin's alert and confirm, the shell plugin's link opening. The backend's transport
// script (see bridge.js) goes before them. Their sources are the files under scripts/,
// compiled in when the program is built.
#include <array>
#include <string_view>

namespace veltrun::shell {

extern const std::string_view bridge_script;
extern const std::string_view dialog_script;
extern const std::string_view links_script;

// In the order they are to run.
inline std::array<std::string_view, 3> page_scripts() {
  return {bridge_script, dialog_script, links_script};
}

}  // namespace veltrun::shell
