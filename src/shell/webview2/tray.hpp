#pragma once
// The tray icon in the taskbar's notification area (Shell_NotifyIconW). The program sees the
// left button go down and up and double clicks; the menu opens on the right button
// (TrackPopupMenu). When Explorer restarts, the taskbar announces itself with "TaskbarCreated"
// and the icon is added again.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "shell/engine_core.hpp"

namespace veltrun::shell::webview2 {

// The tray icon's messages to its window.
inline constexpr UINT tray_message = WM_APP + 2;

class Tray {
 public:
  // `window` receives the icon's messages and hands them to handle().
  static std::expected<std::unique_ptr<Tray>, std::string> create(HWND window,
                                                                  const TrayConfig& config,
                                                                  TrayHandlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // True when the message was the tray's.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  Tray(HWND window, HICON icon, HMENU menu, std::vector<std::string> item_ids,
       TrayHandlers handlers);
  bool add_icon();
  void open_menu();

  HWND window_;
  HICON icon_;
  HMENU menu_;
  std::vector<std::string> item_ids_;  // the menu's command n is item_ids_[n - 1]
  TrayHandlers handlers_;
  UINT taskbar_created_;
};

// The tray's mouse notification as the program's tray event; nothing for the pointer moving.
std::optional<TrayEvent> tray_event_of(UINT mouse_message);

}  // namespace veltrun::shell::webview2
