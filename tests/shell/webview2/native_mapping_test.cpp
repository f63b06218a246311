// What the system's values mean to the program: the tray's mouse notifications and the flags
// of a message box.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "shell/webview2/desktop_services.hpp"
#include "shell/webview2/tray.hpp"

namespace veltrun::shell::webview2 {
namespace {

TEST(TrayEvent, MouseNotificationsBecomeClicksWithButtonAndState) {
  using Kind = TrayEvent::Kind;
  struct Case {
    UINT message;
    Kind kind;
    MouseButton button;
    ButtonState state;
  };
  // Windows sends WM_LBUTTONDBLCLK in place of the second WM_LBUTTONDOWN, which is why a double
  // click carries the state Down; its release arrives as an ordinary WM_LBUTTONUP.
  const std::vector<Case> cases = {
      {WM_LBUTTONDOWN, Kind::Click, MouseButton::Left, ButtonState::Down},
      {WM_LBUTTONUP, Kind::Click, MouseButton::Left, ButtonState::Up},
      {WM_LBUTTONDBLCLK, Kind::DoubleClick, MouseButton::Left, ButtonState::Down},
      {WM_RBUTTONDOWN, Kind::Click, MouseButton::Right, ButtonState::Down},
      {WM_RBUTTONUP, Kind::Click, MouseButton::Right, ButtonState::Up},
      {WM_MBUTTONUP, Kind::Click, MouseButton::Middle, ButtonState::Up},
  };
  for (const Case& c : cases) {
    std::optional<TrayEvent> event = tray_event_of(c.message);
    ASSERT_TRUE(event.has_value()) << c.message;
    EXPECT_EQ(event->kind, c.kind) << c.message;
    EXPECT_EQ(event->button, c.button) << c.message;
    EXPECT_EQ(event->state, c.state) << c.message;
  }
  // A message that is no click gives an empty optional instead of an event with made-up fields.
  EXPECT_FALSE(tray_event_of(WM_MOUSEMOVE).has_value());
}

TEST(MessageBoxFlags, ButtonsFollowConfirmAndTheIconTheKind) {
  struct Case {
    MessageKind kind;
    bool confirm;
    UINT flags;
  };
  // The button set and the icon occupy different bits, so they combine with OR and the test
  // compares the whole value. MB_OK is 0, so a plain Info box is MB_ICONINFORMATION alone, 0x40,
  // and asking for confirmation makes it 0x41.
  const std::vector<Case> cases = {
      {MessageKind::Info, false, MB_OK | MB_ICONINFORMATION},
      {MessageKind::Warning, false, MB_OK | MB_ICONWARNING},
      {MessageKind::Error, false, MB_OK | MB_ICONERROR},
      {MessageKind::Info, true, MB_OKCANCEL | MB_ICONINFORMATION},
      {MessageKind::Error, true, MB_OKCANCEL | MB_ICONERROR},
  };
  for (const Case& c : cases) {
    // The fields are filled by position, so the order of text, title, kind and confirm in
    // MessageDialog matters here.
    MessageDialog dialog{"text", "title", c.kind, c.confirm};
    EXPECT_EQ(message_box_flags(dialog), c.flags);
  }
}

}  // namespace
}  // namespace veltrun::shell::webview2
