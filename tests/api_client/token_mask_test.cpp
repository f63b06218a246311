// Which parts of the JSON reader's error texts hide the user's token.
#include "api_client/token_mask.hpp"

#include <gtest/gtest.h>

namespace veltrun {
namespace {

// Feeds error texts of the JSON reader to mask_token_values and compares the whole result, so that
// both the masked value and everything around it are checked. Each row holds a token, a text and
// the text expected back, and one loop runs them all. The rule behind the rows: a double-quoted
// value becomes three asterisks only when the entire value is a written form of the token, not
// when the token is a part of it.
TEST(MaskTokenValues, HidesAQuotedValueThatIsTheWholeTokenAndNothingElse) {
  const struct {
    const char* token;
    std::string text;
    std::string expected;
  } cases[] = {
      // The token as the reader quotes it, as sent, percent-encoded or JSON-escaped.
      {"1", R"(invalid type: string "1", expected u32 at line 1 column 32)",
       R"(invalid type: string "***", expected u32 at line 1 column 32)"},
      {"a", R"(invalid type: string "a", expected a boolean at line 1 column 16)",
       R"(invalid type: string "***", expected a boolean at line 1 column 16)"},
      {R"(q"b\c)", R"(invalid type: string "q\"b\\c", expected u32 at line 1 column 40)",
       R"(invalid type: string "***", expected u32 at line 1 column 40)"},
      {R"(q"b\c)", R"(invalid type: string "q%22b%5Cc", expected u32 at line 1 column 40)",
       R"(invalid type: string "***", expected u32 at line 1 column 40)"},
      {R"(q"b\c)", R"(invalid type: string "q\\\"b\\\\c", expected u32 at line 1 column 44)",
       R"(invalid type: string "***", expected u32 at line 1 column 44)"},
      {"x%41y", R"(invalid type: string "x%41y", expected u32 at line 1 column 30)",
       R"(invalid type: string "***", expected u32 at line 1 column 30)"},
      {"x%41y", R"(invalid type: string "x%2541y", expected u32 at line 1 column 30)",
       R"(invalid type: string "***", expected u32 at line 1 column 30)"},
      {"令牌", R"(invalid type: string "令牌", expected u32 at line 2 column 9)",
       R"(invalid type: string "***", expected u32 at line 2 column 9)"},
      // Texts where the token is no whole quoted value stay byte for byte.
      {"1", R"(invalid type: string "100", expected u32 at line 1 column 11)",
       R"(invalid type: string "100", expected u32 at line 1 column 11)"},
      {"1", "invalid type: integer `1`, expected a string at line 1 column 1",
       "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"a", "EOF while parsing a value at line 1 column 5",
       "EOF while parsing a value at line 1 column 5"},
      {"a", R"(invalid type: string "ab", expected u32 at line 1 column 9)",
       R"(invalid type: string "ab", expected u32 at line 1 column 9)"},
      {"a", R"(invalid type: string "\"a\"", expected u32 at line 1 column 9)",
       R"(invalid type: string "\"a\"", expected u32 at line 1 column 9)"},
      {R"(b\)", R"(invalid type: string "a\\b\\", expected u32 at line 1 column 9)",
       R"(invalid type: string "a\\b\\", expected u32 at line 1 column 9)"},
      {"x%41y", R"(invalid type: string "xAy", expected u32 at line 1 column 9)",
       R"(invalid type: string "xAy", expected u32 at line 1 column 9)"},
      {"", R"(invalid type: string "", expected u32 at line 1 column 9)",
       R"(invalid type: string "", expected u32 at line 1 column 9)"},
  };
  for (const auto& c : cases) {
    // All rows share one assertion, so the trace is what tells which token and text failed.
    SCOPED_TRACE(c.token + std::string(" in ") + c.text);
    // The text goes first and the token second, the reverse of their order in the rows.
    EXPECT_EQ(mask_token_values(c.text, c.token), c.expected);
  }
}

}  // namespace
}  // namespace veltrun
