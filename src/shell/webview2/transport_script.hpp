#pragma once
// The bridge's transport in WebView2 pages (transport.js, compiled in when the program is
// built): it goes before the shared page scripts.
#include <string_view>

namespace veltrun::shell {

extern const std::string_view webview2_transport_script;

}  // namespace veltrun::shell
