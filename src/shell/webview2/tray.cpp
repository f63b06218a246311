#include "shell/webview2/tray.hpp"

#include <utility>

#include "platform/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "shell/webview2/icon.hpp"

namespace veltrun::shell::webview2 {

namespace {

constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

}  // namespace

std::optional<TrayEvent> tray_event_of(UINT mouse_message) {
  using Kind = TrayEvent::Kind;
  switch (mouse_message) {
    case WM_LBUTTONDOWN:
      return TrayEvent{Kind::Click, MouseButton::Left, ButtonState::Down};
    case WM_LBUTTONUP:
      return TrayEvent{Kind::Click, MouseButton::Left, ButtonState::Up};
    case WM_LBUTTONDBLCLK:
      return TrayEvent{Kind::DoubleClick, MouseButton::Left, ButtonState::Down};
    case WM_RBUTTONDOWN:
      return TrayEvent{Kind::Click, MouseButton::Right, ButtonState::Down};
    case WM_RBUTTONUP:
      return TrayEvent{Kind::Click, MouseButton::Right, ButtonState::Up};
    case WM_RBUTTONDBLCLK:
      return TrayEvent{Kind::DoubleClick, MouseButton::Right, ButtonState::Down};
    case WM_MBUTTONDOWN:
      return TrayEvent{Kind::Click, MouseButton::Middle, ButtonState::Down};
    case WM_MBUTTONUP:
      return TrayEvent{Kind::Click, MouseButton::Middle, ButtonState::Up};
    case WM_MBUTTONDBLCLK:
      return TrayEvent{Kind::DoubleClick, MouseButton::Middle, ButtonState::Down};
    default:
      return std::nullopt;
  }
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(HWND window,
                                                               const TrayConfig& config,
                                                               TrayHandlers handlers,
                                                               TraySystem system) {
  auto icon = program_icon(IconSize::small);
  if (!icon) icon = icon_from_rgba(config.icon);
  if (!icon) return std::unexpected(icon.error());
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) {
    DestroyIcon(*icon);
    return std::unexpected("cannot create the tray menu: " + last_os_error_text());
  }
  std::vector<std::string> ids;
  for (const TrayMenuItem& item : config.menu) {
    ids.push_back(item.id);
    auto flags = static_cast<UINT>(MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED));
    if (!AppendMenuW(menu, flags, ids.size(), win32::to_wide(item.text).c_str())) {
      std::string error = "cannot create the tray menu item " + item.id + ": " +
                          last_os_error_text();
      DestroyMenu(menu);
      DestroyIcon(*icon);
      return std::unexpected(error);
    }
  }
  std::unique_ptr<Tray> tray(new Tray(window, *icon, menu, std::move(ids), std::move(handlers),
                                      std::move(system)));
  // Explorer runs at medium integrity: without this, a program run as administrator never hears
  // the taskbar's announcement (UIPI drops it) and loses its icon for good when Explorer
  // restarts.
  if (tray->taskbar_created_ != 0) {
    tray->system_.filter_message(window, tray->taskbar_created_, MSGFLT_ALLOW);
  }
  // Without a taskbar (Explorer not running yet) the icon cannot be added now; it is added when
  // the taskbar announces itself.
  tray->show_icon(NIM_ADD);
  return tray;
}

Tray::Tray(HWND window, HICON icon, HMENU menu, std::vector<std::string> item_ids,
           TrayHandlers handlers, TraySystem system)
    : window_(window),
      icon_(icon),
      menu_(menu),
      item_ids_(std::move(item_ids)),
      handlers_(std::move(handlers)),
      system_(std::move(system)),
      taskbar_created_(RegisterWindowMessageW(L"TaskbarCreated")) {}

Tray::~Tray() {
  NOTIFYICONDATAW data = icon_data(window_);
  system_.notify_icon(NIM_DELETE, &data);
  DestroyMenu(menu_);
  DestroyIcon(icon_);
}

bool Tray::show_icon(DWORD message) {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_;
  return system_.notify_icon(message, &data) != FALSE;
}

void Tray::taskbar_created() {
  // Loaded again at the size of now. The old icon stays when no new one can be loaded (a
  // program without an icon set keeps the configured pixels); otherwise it goes once the
  // taskbar has the new one, for the taskbar keeps a copy of the icon it is handed.
  HICON before = nullptr;
  if (auto fresh = program_icon(IconSize::small)) {
    before = icon_;
    icon_ = *fresh;
  }
  // The taskbar still has the icon after a DPI change; a restarted one does not.
  if (!show_icon(NIM_MODIFY)) show_icon(NIM_ADD);
  if (before != nullptr) DestroyIcon(before);
}

bool Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (taskbar_created_ != 0 && message == taskbar_created_) {
    taskbar_created();
    return true;
  }
  if (message != kTrayMessage || wparam != kIconId) {
    return false;
  }
  const auto mouse_message = static_cast<UINT>(LOWORD(lparam));
  if (auto event = tray_event_of(mouse_message); event && handlers_.on_event) {
    handlers_.on_event(*event);
  }
  if (mouse_message == WM_RBUTTONUP) {
    open_menu();
  }
  return true;
}

void Tray::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only while its window is in the foreground.
  SetForegroundWindow(window_);
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;
  if (GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0) flags |= TPM_RIGHTALIGN;
  auto chosen = static_cast<std::size_t>(
      TrackPopupMenu(menu_, flags, at.x, at.y, 0, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen >= 1 && chosen <= item_ids_.size() && handlers_.on_menu) {
    handlers_.on_menu(item_ids_[chosen - 1]);
  }
}

}  // namespace veltrun::shell::webview2
