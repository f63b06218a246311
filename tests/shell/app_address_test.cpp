#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_url.hpp"
#include "shell/engine.hpp"

namespace veltrun::shell {
namespace {

TEST(AppAddress, WindowPathsOpenUnderTheAppRoot) {
  EXPECT_EQ(start_address("index.html"), "veltrun://localhost/");
  EXPECT_EQ(start_address("/index.html"), "veltrun://localhost/index.html");
  EXPECT_EQ(start_address("settings"), "veltrun://localhost/settings");
}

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
