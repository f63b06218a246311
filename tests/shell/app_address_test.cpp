/*
 * Checks the addresses the shell gives its pages, for a custom-scheme origin and an http origin.
 * Window paths go in and start addresses come out, addresses are sorted into own and foreign
 * content, and a request's address is cut down to its path. The tests share no state, and the
 * longer ones walk a table whose failing row is named by its address. The last test depends on the
 * build, as its expected result follows a macro.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_url.hpp"
#include "shell/engine.hpp"

namespace veltrun::shell {
namespace {

// The bare "index.html" becomes the root, while "/index.html" keeps its name. A path without a
// leading slash gets one, so "settings" ends in "/settings".
TEST(AppAddress, WindowPathsOpenUnderTheAppRoot) {
  EXPECT_EQ(start_address(custom_scheme_origin, "index.html"), "veltrun://localhost/");
  EXPECT_EQ(start_address(custom_scheme_origin, "/index.html"), "veltrun://localhost/index.html");
  EXPECT_EQ(start_address(custom_scheme_origin, "settings"), "veltrun://localhost/settings");
  EXPECT_EQ(start_address(http_origin, "index.html"), "http://veltrun.localhost/");
  EXPECT_EQ(start_address(http_origin, "settings"), "http://veltrun.localhost/settings");
}

TEST(AppAddress, OnlyTheBackendsOriginIsOwnContent) {
  struct Case {
    // A reference, so a case must name an origin that outlives the table; a temporary would
    // dangle.
    const AppOrigin& origin;
    std::string address;
    bool own;
  };
  const std::vector<Case> cases = {
      {custom_scheme_origin, "veltrun://localhost/", true},
      {custom_scheme_origin, "veltrun://localhost", true},
      {custom_scheme_origin, "VELTRUN://LocalHost/tunnel?x=1#y", true},
      {custom_scheme_origin, "veltrun://localhost/assets/index-abc.js", true},
      {custom_scheme_origin, "veltrun://localhost:8080/", false},
      {custom_scheme_origin, "veltrun://user@localhost/", false},
      {custom_scheme_origin, "veltrun://localhost.example.org/", false},
      {custom_scheme_origin, "veltrun://other/", false},
      {custom_scheme_origin, "veltrun:localhost/", false},
      {custom_scheme_origin, "https://localhost/", false},
      {custom_scheme_origin, "http://veltrun.localhost/", false},
      {custom_scheme_origin, "about:blank", false},
      {custom_scheme_origin, "", false},
      {http_origin, "http://veltrun.localhost/", true},
      {http_origin, "HTTP://Veltrun.LocalHost/assets/index-abc.js?v=1", true},
      {http_origin, "https://veltrun.localhost/", false},
      {http_origin, "http://veltrun.localhost:8080/", false},
      {http_origin, "http://user@veltrun.localhost/", false},
      {http_origin, "http://veltrun.localhost.example.org/", false},
      {http_origin, "http://localhost/", false},
      {http_origin, "veltrun://localhost/", false},
      {http_origin, "about:blank", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_app_address(c.origin, c.address), c.own) << c.address;
  }
}

TEST(AppAddress, RequestPathsStayEncodedWithoutQuery) {
  // The path ends at the first "?" or "#", and "%20" is not decoded. An address with nothing after
  // its host gives an empty path, not "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"veltrun://localhost/", "/"},
      {"veltrun://localhost/assets/a%20b.js?v=1#top", "/assets/a%20b.js"},
      {"veltrun://localhost/api-clients/", "/api-clients/"},
      {"veltrun://localhost", ""},
      {"veltrun://localhost?x", ""},
      {"http://veltrun.localhost/tunnel#x", "/tunnel"},
  };
  for (const auto& [address, path] : cases) {
    EXPECT_EQ(request_path_of(address), path) << address;
  }
}

TEST(Automation, OnlyAutomationBuildsAcceptTheOption) {
  const char* with[] = {"veltrun", "--automation"};
  // Begins with the option's full text, so matching by prefix would fail here in either build.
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
