#pragma once
// The bridge's transport in WebKitGTK pages (transport.js, compiled in when the program is
// built): it goes before the shared page scripts, and reaches the native side through the
// script message handler named here, which the window registers.
#include <string_view>

namespace veltrun::shell::gtk {

// WebKit's script message handler that can reply: each call's answer text travels back as the
// reply to its message. The script spells this name too; a test checks that the two agree.
inline constexpr std::string_view kIpcChannel = "veltrunIpc";

}  // namespace veltrun::shell::gtk

namespace veltrun::shell {

extern const std::string_view gtk_transport_script;

}  // namespace veltrun::shell
