#pragma once
// The address of the application's own content: one origin per backend under which every
// page, script and style sheet of the front end is served. A page is the application's own
// content exactly when its address lies under its backend's origin.
#include <string>
#include <string_view>

namespace veltrun::shell {

struct AppOrigin {
  std::string_view scheme;
  std::string_view host;
};

// WebKitGTK: a custom scheme of the program's own, registered as secure.
inline constexpr AppOrigin custom_scheme_origin{"veltrun", "localhost"};
// WebView2: plain http under a name of the reserved ".localhost" domain, whose requests the
// program answers itself before they reach any network (assets are not served over https).
inline constexpr AppOrigin http_origin{"http", "veltrun.localhost"};

// The address a window opens for its configured path: exactly "index.html" opens the root
// "/", any other path is appended to the root.
std::string start_address(const AppOrigin& origin, std::string_view window_path);

// The origin's scheme and exactly its host (any letter case): no user, no port.
bool is_app_address(const AppOrigin& origin, std::string_view address);

// The path of an address, still percent-encoded, without query and fragment:
// "veltrun://localhost/a/b?x" gives "/a/b". Empty when there is none.
std::string_view request_path_of(std::string_view address);

}  // namespace veltrun::shell
