/*
 * Fixes the answers of the string checks that sort addresses for the shell: what a window path
 * opens, what counts as the app's own content, which path a request carries and what the open
 * scope lets through. Tables pair each input with its answer, and EXPECT lets the remaining rows
 * run after a wrong one. The automation check at the end expects a different answer depending on
 * VELTRUN_AUTOMATION at compile time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_url.hpp"
#include "shell/engine.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/open_scope.hpp"

namespace veltrun::shell {
namespace {

TEST(AppAddress, WindowPathsOpenUnderTheAppRoot) {
  EXPECT_EQ(start_address("index.html"), "veltrun://localhost/");
  EXPECT_EQ(start_address("/index.html"), "veltrun://localhost/index.html");
  EXPECT_EQ(start_address("settings"), "veltrun://localhost/settings");
}

// Scheme and host ignore case, but a port, a user name or a longer host makes it a foreign
// address.
TEST(AppAddress, OnlyTheAppOriginIsOwnContent) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"veltrun://localhost/", true},
      {"veltrun://localhost", true},
      {"VELTRUN://LocalHost/tunnel?x=1#y", true},
      {"veltrun://localhost/assets/index-abc.js", true},
      {"veltrun://localhost:8080/", false},
      {"veltrun://user@localhost/", false},
      {"veltrun://localhost.example.org/", false},
      {"veltrun://other/", false},
      {"veltrun:localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [address, own] : cases) {
    EXPECT_EQ(is_app_address(address), own) << address;
  }
}

// The path ends at the first ? or # and %20 stays undecoded. An address without a path gives an
// empty string, not "/".
TEST(AppAddress, RequestPathsStayEncodedWithoutQuery) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"veltrun://localhost/", "/"},
      {"veltrun://localhost/assets/a%20b.js?v=1#top", "/assets/a%20b.js"},
      {"veltrun://localhost/api-clients/", "/api-clients/"},
      {"veltrun://localhost", ""},
      {"veltrun://localhost?x", ""},
  };
  for (const auto& [address, path] : cases) {
    EXPECT_EQ(gtk::request_path_of(address), path) << address;
  }
}

TEST(OpenScope, AcceptsWebMailAndPhoneAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.qelvo.example/token", true},
      {"http://ab", true},
      {"mailto:support@qelvo.example", true},
      {"tel:+8610", false},   // "+" is no word character
      {"tel:10086", true},
      {"https://例子.cn", true},  // letters of any script are word characters
      {"https://a", false},       // a word character and at least one more
      {"https://", false},
      {"https:// a.b", false},
      {"https://a\n", false},
      {"https://a\r", true},
      {"HTTPS://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"https:/example.org", false},
      {"", false},
  };
  for (const auto& [address, allowed] : cases) {
    EXPECT_EQ(address_in_open_scope(address), allowed) << address;
  }
}

TEST(Automation, OnlyAutomationBuildsAcceptTheOption) {
  const char* with[] = {"veltrun", "--automation"};
  const char* without[] = {"veltrun", "--automationx"};
#ifdef VELTRUN_AUTOMATION
  EXPECT_TRUE(automation_requested(with));
#else
  EXPECT_FALSE(automation_requested(with));
#endif
  EXPECT_FALSE(automation_requested(without));
}

}  // namespace
}  // namespace veltrun::shell
