// The tray icon over a stand-in for the taskbar: the icon it hands over, and what it does when
// the taskbar announces itself (Explorer restarted, or the primary display's DPI changed).
#include "shell/webview2/tray.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "icon_bits.hpp"

namespace veltrun::shell::webview2 {
namespace {

using testing::IconBits;

// One Shell_NotifyIconW call, with the icon as it was when handed over.
struct Notified {
  DWORD message = 0;
  UINT flags = 0;
  UINT callback_message = 0;
  IconBits icon;
};

// A taskbar that answers every call as `answer` says and writes each down.
struct FakeTaskbar {
  std::vector<Notified> calls;
  std::vector<UINT> allowed_messages;
  std::function<BOOL(DWORD)> answer = [](DWORD) { return TRUE; };

  TraySystem system(HWND window) {
    return TraySystem{
        .notify_icon =
            [this](DWORD message, NOTIFYICONDATAW* data) {
              if (message != NIM_DELETE) {
                calls.push_back(
                    {message, data->uFlags, data->uCallbackMessage, IconBits::of(data->hIcon)});
              }
              return answer(message);
            },
        .filter_message =
            [this, window](HWND filtered, UINT message, DWORD action) {
              if (filtered == window && action == MSGFLT_ALLOW) {
                allowed_messages.push_back(message);
              }
              return TRUE;
            },
    };
  }
};

const std::uint8_t kPixels[32 * 32 * 4] = {};

class TrayIcon : public ::testing::Test {
 protected:
  void TearDown() override { tray_.reset(); }

  void create_tray() {
    TrayConfig config{.id = "main", .icon = RgbaImage{kPixels, 32, 32}, .menu = {}};
    auto tray = Tray::create(window_, config, TrayHandlers{}, taskbar_.system(window_));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    tray_ = std::move(*tray);
  }

  static void expect_small_icon(const Notified& call) {
    EXPECT_EQ(call.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
    EXPECT_EQ(call.callback_message, kTrayMessage);
    EXPECT_EQ(call.icon.width, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(call.icon.height, GetSystemMetrics(SM_CYSMICON));
    // The program's picture, not the configured clear pixels: its corners clear, its middle not.
    ASSERT_FALSE(call.icon.clear.empty());
    EXPECT_TRUE(call.icon.clear.front());
    EXPECT_FALSE(call.icon.clear[call.icon.clear.size() / 2]);
  }

  // The tray only hands its window on, and the stand-in taskbar only compares it: the tests
  // need no display, so there is no real window.
  const HWND window_ = reinterpret_cast<HWND>(std::uintptr_t{0x1000});
  FakeTaskbar taskbar_;
  std::unique_ptr<Tray> tray_;
};

TEST_F(TrayIcon, IsTheProgramsIconAtTheSmallIconSizeAndHearsTheTaskbarEvenWhenElevated) {
  create_tray();
  ASSERT_EQ(taskbar_.calls.size(), 1u);
  EXPECT_EQ(taskbar_.calls[0].message, static_cast<DWORD>(NIM_ADD));
  expect_small_icon(taskbar_.calls[0]);
  EXPECT_EQ(taskbar_.allowed_messages, std::vector{RegisterWindowMessageW(L"TaskbarCreated")});
}

TEST_F(TrayIcon, IsHandedOverAgainWhenTheTaskbarAnnouncesItself) {
  struct Case {
    const char* what;
    bool taskbar_at_start;  // the first NIM_ADD succeeds
    bool taskbar_has_icon;  // NIM_MODIFY succeeds
    std::vector<DWORD> calls;
  };
  const std::vector<Case> cases = {
      {"the primary display's DPI changed: the taskbar still has it", true, true, {NIM_MODIFY}},
      {"Explorer restarted: the new taskbar knows no icon", true, false, {NIM_MODIFY, NIM_ADD}},
      {"started before the taskbar: it comes now", false, false, {NIM_MODIFY, NIM_ADD}},
  };
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    taskbar_.answer = [&c](DWORD) { return c.taskbar_at_start ? TRUE : FALSE; };
    create_tray();
    taskbar_.calls.clear();
    taskbar_.answer = [&c](DWORD message) {
      return message != NIM_MODIFY || c.taskbar_has_icon ? TRUE : FALSE;
    };
    EXPECT_TRUE(tray_->handle(taskbar_created, 0, 0));
    std::vector<DWORD> messages;
    for (const Notified& call : taskbar_.calls) {
      messages.push_back(call.message);
      expect_small_icon(call);
    }
    EXPECT_EQ(messages, c.calls);
    tray_.reset();
    taskbar_ = FakeTaskbar{};
  }
}

}  // namespace
}  // namespace veltrun::shell::webview2
