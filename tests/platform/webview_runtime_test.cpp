/*
 * Captures standard error around one message box call and checks the title, the text and their
 * line breaks exactly.
 */
#include "platform/webview_runtime.hpp"

#include <gtest/gtest.h>

namespace veltrun {
namespace {

TEST(WebviewRuntime, MessageBoxTextGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  show_error_message_box("WebView2 运行时缺失", "第一句。\n\n第二句。");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WebView2 运行时缺失\n第一句。\n\n第二句。\n");
}

}  // namespace
}  // namespace veltrun
