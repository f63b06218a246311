// The start-up check for the WebView2 runtime against a registry whose keys each case makes,
// and the error box's call into the system.
#include "platform/webview_runtime.hpp"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win32/message_box.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

constexpr const wchar_t* kClient =
    L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kOtherClient =
    L"Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";

struct Key {
  HKEY root;
  std::wstring sub_key;
};

// Two hives times two paths, the plain one and the one below WOW6432Node. The fixture's clean-up
// and the loop over single keys both walk this array, so a location added here is cleaned up and
// tested alike.
const Key kKeys[] = {
    {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kClient},
    {HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClient},
    {HKEY_CURRENT_USER, std::wstring(L"SOFTWARE\\") + kClient},
    {HKEY_CURRENT_USER, std::wstring(L"SOFTWARE\\WOW6432Node\\") + kClient},
};

// ASSERT_EQ needs a void function and leaves only this helper: after a failed creation the calling
// test runs on, already marked as failed.
void create_key(const Key& key) {
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key.root, key.sub_key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &made,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(made);
}

// Every case starts and ends with none of the runtime's keys in the registry.
class WebviewRuntimeKeys : public ::testing::Test {
 protected:
  void SetUp() override { remove_all(); }
  void TearDown() override { remove_all(); }
  static void remove_all() {
    // The results are dropped because a key that is not there is a normal case here.
    for (const auto& key : kKeys) RegDeleteTreeW(key.root, key.sub_key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(L"SOFTWARE\\") + kOtherClient).c_str());
  }
};

TEST_F(WebviewRuntimeKeys, AnyOneOfTheFourKeysAloneMeansInstalled) {
  for (const auto& key : kKeys) {
    create_key(key);
    EXPECT_TRUE(webview_runtime_installed()) << win32::to_utf8(key.sub_key);
    // Taken away before the next round so that each key is checked alone; one left behind would
    // let later rounds pass by itself.
    ASSERT_EQ(RegDeleteTreeW(key.root, key.sub_key.c_str()), ERROR_SUCCESS);
  }
}

TEST_F(WebviewRuntimeKeys, NoKeyOrOnlyAnotherProductsKeyMeansMissing) {
  EXPECT_FALSE(webview_runtime_installed());
  create_key({HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\") + kOtherClient});
  EXPECT_FALSE(webview_runtime_installed());
}

struct ShownBox {
  int calls = 0;
  // Starts as a non-null handle, so the null owner expected later can come only from a recorded
  // call.
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
};
// Kept outside the test because record_box is a plain function with no other place to leave its
// arguments.
ShownBox shown;

int WINAPI record_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  shown = {shown.calls + 1, owner, text, caption, type};
  return IDOK;
}

TEST(ErrorMessageBoxOnWindows, IsAnOwnerlessOkBoxWithTheErrorIcon) {
  win32::show_error_message_box_using(record_box, "WebView2 运行时缺失", "第一句。\n\n第二句。");
  EXPECT_EQ(shown.calls, 1);
  EXPECT_EQ(shown.owner, nullptr);
  EXPECT_EQ(shown.caption, L"WebView2 \u8FD0\u884C\u65F6\u7F3A\u5931");
  EXPECT_EQ(shown.text, L"\u7B2C\u4E00\u53E5\u3002\n\n\u7B2C\u4E8C\u53E5\u3002");
  EXPECT_EQ(shown.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
  // MB_OK is 0 and MB_ICONERROR is 0x10, so the combined value is 0x10.
  EXPECT_EQ(shown.type, 0x10u);
}

}  // namespace
}  // namespace veltrun
