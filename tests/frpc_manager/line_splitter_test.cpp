// The line rules of frpc's output, on the splitter alone, and the UTF-8 checks behind them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frpc_manager/line_splitter.hpp"
#include "records/utf8.hpp"

namespace veltrun {
namespace {

using Lines = std::vector<std::string>;

// Feeds `bytes` in chunks of `chunk` bytes, then ends the stream.
Lines split(const std::string& bytes, std::size_t chunk) {
  LineSplitter splitter;
  Lines lines;
  const auto keep = [&](std::string&& line) {
    lines.push_back(std::move(line));
    return true;
  };
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    splitter.feed(std::string_view(bytes).substr(at, chunk), keep);
  }
  splitter.finish(keep);
  return lines;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

class LineRules : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineRules, SameLinesWhereverTheChunksBreak) {
  const auto& c = GetParam();
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 8192u}) {
    EXPECT_EQ(split(c.bytes, chunk), c.lines) << "chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineRules,
    ::testing::Values(
        SplitCase{"crlf_then_lf", "a\r\nb\n", {"a", "b"}},
        SplitCase{"only_one_cr_is_dropped", "a\r\r\n", {"a\r"}},
        SplitCase{"cr_inside_stays", "a\rb\n", {"a\rb"}},
        SplitCase{"last_line_without_lf", "x", {"x"}},
        SplitCase{"last_line_keeps_its_cr", "x\r", {"x\r"}},
        SplitCase{"lone_lf_is_an_empty_line", "\n", {""}},
        SplitCase{"empty_lines_kept", "\n\r\n\n", {"", "", ""}},
        SplitCase{"nothing_at_all", "", {}},
        SplitCase{"no_trimming", "  a \t\n", {"  a \t"}},
        SplitCase{"bytes_kept_as_they_are", "\x1b[31mred\x1b[0m\xff\n", {"\x1b[31mred\x1b[0m\xff"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineSplitter, LineLongerThanAnyChunkGrowsWithoutLimit) {
  const std::string line(100'000, 'x');
  const Lines lines = split(line + "\r\n" + "tail", 8192);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], line);
  EXPECT_EQ(lines[1], "tail");
}

TEST(LineSplitter, StopsWhenTheConsumerSaysSo) {
  LineSplitter splitter;
  Lines seen;
  const auto until_bad = [&](std::string&& line) {
    if (line == "bad") return false;
    seen.push_back(std::move(line));
    return true;
  };
  EXPECT_FALSE(splitter.feed("one\nbad\nthree\n", until_bad));
  EXPECT_EQ(seen, (Lines{"one"}));
}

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"ascii_longer_than_a_word", "0123456789abcdef!", true, "0123456789abcdef!"},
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
