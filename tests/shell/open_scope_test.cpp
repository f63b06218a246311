#include "shell/open_scope.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/default_handler.hpp"

namespace veltrun::shell {
namespace {

TEST(OpenScope, AcceptsWebMailAndPhoneAddressesOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.qelvo.example/token", true},
      {"http://ab", true},
      {"mailto:support@qelvo.example", true},
      {"tel:+8610", false},  // "+" is no word character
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
    EXPECT_EQ(address_in_open_scope(address, gtk::is_word_character), allowed) << address;
  }
}

}  // namespace
}  // namespace veltrun::shell
