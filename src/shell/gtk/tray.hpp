#pragma once
// The tray icon on Linux desktops. Where a StatusNotifierWatcher owns its name on the session
// bus, the icon is a StatusNotifierItem through libayatana-appindicator: such hosts report no
// clicks, so there the menu opens on a click and its items are the way back. Otherwise the
// icon is a GtkStatusIcon in an XEmbed tray, which reports every click: the program sees the
// left button go down and up, and the menu opens on the right button. Never both at once.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/engine_core.hpp"

namespace veltrun::shell::gtk {

class Tray {
 public:
  virtual ~Tray() = default;
};

bool status_notifier_watcher_present();

// `identifier` names the private directory the indicator's icon file is written to.
std::expected<std::unique_ptr<Tray>, std::string> make_tray(const TrayConfig& config,
                                                            TrayHandlers callbacks,
                                                            std::string_view identifier);

}  // namespace veltrun::shell::gtk
