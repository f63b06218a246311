#include "shell/open_scope.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "shell/webview2/desktop_services.hpp"
namespace backend = veltrun::shell::webview2;
#else
#include "shell/gtk/default_handler.hpp"
namespace backend = veltrun::shell::gtk;
#endif

namespace veltrun::shell {
namespace {

// Both backends answer from their toolkit's Unicode tables; the open scope must not depend on
// which one.
TEST(OpenScope, WordCharactersAreLettersMarksDigitsAndConnectors) {
  const std::vector<std::pair<char32_t, bool>> cases = {
      {U'a', true},       {U'Z', true},      {U'7', true},       {U'_', true},
      {U'\u00E9', true},  // é
      {U'\u0301', true},  // a combining mark
      {U'\u4F8B', true},  // 例
      {U'-', false},      {U' ', false},     {U'+', false},      {U'/', false},
      {U'\u20AC', false},  // €
      {U'\n', false},
  };
  for (const auto& [code_point, word] : cases) {
    EXPECT_EQ(backend::is_word_character(code_point), word)
        << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
}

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
    EXPECT_EQ(address_in_open_scope(address, backend::is_word_character), allowed) << address;
  }
}

}  // namespace
}  // namespace veltrun::shell
