#pragma once
// The tray icon in the taskbar's notification area (Shell_NotifyIconW). The program sees the
// left button go down and up and double clicks; the menu opens on the right button
// (TrackPopupMenu). The icon is the program's own at the system's small-icon size.
//
// The taskbar announces itself with "TaskbarCreated" when it starts (again, after Explorer
// restarted: the new taskbar knows no icon) and, since Windows 10, when the primary display's
// DPI changed (it keeps the icon, at a size it no longer shows). Either way the icon is loaded
// again at the size the system now gives and handed over anew. That announcement is the sound
// signal of a DPI change for the tray: it comes from the taskbar itself, once it can take
// icons, and one path then serves a restart and a new DPI alike. WM_DPICHANGED never reaches
// the loop's window, which is never shown; WM_DISPLAYCHANGE tells of a new resolution or colour
// depth and WM_SETTINGCHANGE with SPI_SETNONCLIENTMETRICS of any change of the window frames'
// metrics, and neither says that the taskbar is ready for the icon.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "shell/engine_core.hpp"

namespace veltrun::shell::webview2 {

// The tray icon's messages to its window.
inline constexpr UINT kTrayMessage = WM_APP + 2;

// The system's calls the tray makes, open to tests, which have no taskbar to show an icon in.
struct TraySystem {
  std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify_icon = Shell_NotifyIconW;
  std::function<BOOL(HWND window, UINT message, DWORD action)> filter_message =
      [](HWND window, UINT message, DWORD action) {
        return ChangeWindowMessageFilterEx(window, message, action, nullptr);
      };
};

class Tray {
 public:
  // `window` receives the icon's messages and hands them to handle(). The icon comes from the
  // program's icon set; a program without one shows `config.icon`.
  static std::expected<std::unique_ptr<Tray>, std::string> create(HWND window,
                                                                  const TrayConfig& config,
                                                                  TrayHandlers handlers,
                                                                  TraySystem system = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True when the message was the tray's.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Tray(HWND window, HICON icon, HMENU menu, std::vector<std::string> item_ids,
       TrayHandlers handlers, TraySystem system);
  bool show_icon(DWORD message);
  void taskbar_created();
  void open_menu();

  HWND window_;
  HICON icon_;
  HMENU menu_;
  std::vector<std::string> item_ids_;  // the menu's command n is item_ids_[n - 1]
  TrayHandlers handlers_;
  TraySystem system_;
  UINT taskbar_created_;
};

// The tray's mouse notification as the program's tray event; nothing for the pointer moving.
std::optional<TrayEvent> tray_event_of(UINT mouse_message);

}  // namespace veltrun::shell::webview2
