// The texts that cross into and out of the system: UTF-8 <-> UTF-16 and the error messages.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/win32/error_text.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

// Checks the conversions both ways and the error texts against the running system's own message
// tables. Malformed input must not fail but turn into U+FFFD, and an error text, whether from the
// system or from a module such as WinHTTP, ends with the code in decimal. The messages depend on
// the language of Windows, so those of known codes are compared only by shape or with
// os_error_text.
TEST(WideText, RoundTripsEveryPlane) {
  const std::string text = "frpc 隧道 \xF0\x9F\x98\x80 ok";  // CJK and an emoji (a surrogate pair)
  const std::wstring wide = win32::to_wide(text);
  EXPECT_EQ(wide, L"frpc \u96A7\u9053 \U0001F600 ok");
  EXPECT_EQ(win32::to_utf8(wide), text);
  EXPECT_EQ(win32::to_wide(""), L"");
  EXPECT_EQ(win32::to_utf8(L""), "");
}

TEST(WideText, MalformedInputBecomesReplacementCharacters) {
  // The literal is split because a following b would be read as one more hex digit of the escape.
  EXPECT_EQ(win32::to_wide("a\xFF" "b"), L"a\uFFFDb");
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(win32::to_utf8(lone_surrogate), "a\xEF\xBF\xBD" "b");
}

TEST(OsErrorText, IsTheSystemMessageThenTheCode) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME}) {
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const std::string message = text.substr(0, text.size() - suffix.size());
    // System messages end in a line break, which must be gone so that the code follows on the same
    // line.
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message, "Unknown error");
  }
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_os_error_text(), os_error_text(ERROR_ACCESS_DENIED));
  // 0x20000123 is 536870912 + 291, a code without a system message, so the fixed fallback text is
  // used.
  EXPECT_EQ(os_error_text(0x2000'0123), "Unknown error (os error 536871203)");
}

TEST(ModuleErrorText, FallsBackToTheSystemsTableForCodesTheModuleLacks) {
  // WinHTTP reports system codes too (a cancel, no memory), which its own table lacks.
  HMODULE winhttp = LoadLibraryW(L"winhttp.dll");
  ASSERT_NE(winhttp, nullptr);
  for (const int code : {ERROR_ACCESS_DENIED, ERROR_OPERATION_ABORTED, ERROR_NOT_ENOUGH_MEMORY}) {
    EXPECT_EQ(win32::module_error_text(winhttp, static_cast<unsigned long>(code)),
              os_error_text(code));
  }
  EXPECT_EQ(win32::module_error_text(winhttp, 0x2000'0123), "Unknown error (os error 536871203)");
  FreeLibrary(winhttp);
}

}  // namespace
}  // namespace veltrun
