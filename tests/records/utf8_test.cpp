// The UTF-8 checks for text that comes from outside: what is valid, and what the lossy
// reading makes of the rest.
#include "records/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veltrun {
namespace {

// For valid input lossy equals bytes, because the lossy reading must leave valid text unchanged.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  std::string lossy;  // what utf8_lossy makes of it
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidityAndReplacement) {
  const auto& c = GetParam();
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// One replacement stands for the longest run that could still have begun a valid sequence. E4 B8
// lacks only its last byte, so the pair gives one R. C0 can never start a sequence, and E0 80, ED
// A0 and F4 90 already fail at the second byte, so there each byte gives its own R: three for the
// surrogate, four for F4 90 80 80. The case names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(Utf8Case{"ascii_longer_than_a_word", "0123456789abcdef!", true,
                               "0123456789abcdef!"},
                      Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true,
                               "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
                      Utf8Case{"highest_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
                      Utf8Case{"lone_continuation", "a\x80z", false, "a" + R + "z"},
                      Utf8Case{"overlong_two_bytes", "\xC0\xAF", false, R + R},
                      Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", false, R + R + R},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false, R + R + R},
                      Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", false, R + R + R + R},
                      Utf8Case{"truncated_at_end", "ab\xE4\xB8", false, "ab" + R},
                      Utf8Case{"truncated_before_ascii", "\xF0\x9F\x98z", false, R + "z"},
                      Utf8Case{"invalid_after_eight_ascii", "12345678\xFF", false, "12345678" + R}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace veltrun
