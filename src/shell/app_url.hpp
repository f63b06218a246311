#pragma once
// The address of the application's own content: the custom scheme "veltrun" with the host
// "localhost". Every page, script and style sheet of the front end is served under it, and a
// page is the application's own content exactly when its address lies under it.
#include <string>
#include <string_view>

namespace veltrun::shell {

inline constexpr std::string_view app_scheme = "veltrun";
inline constexpr std::string_view app_host = "localhost";

// The address a window opens for its configured path: exactly "index.html" opens the root
// "/", any other path is appended to the root.
std::string start_address(std::string_view window_path);

// Scheme "veltrun" (any letter case) and exactly the host "localhost": no user, no port.
bool is_app_address(std::string_view address);

}  // namespace veltrun::shell
