// The line rules of frpc's output, on the splitter alone.
#include "frpc_manager/line_splitter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun {
namespace {

using Lines = std::vector<std::string>;

// Feeds `bytes` in chunks of `chunk` bytes, then ends the stream.
Lines split(const std::string& bytes, std::size_t chunk) {
  LineSplitter splitter;
  Lines lines;
  // Returning true asks the splitter for more lines. The last test of this file shows what false
  // does.
  const auto keep = [&](std::string&& line) {
    lines.push_back(std::move(line));
    return true;
  };
  // substr cuts the last chunk short where fewer bytes are left: "a\r\nb\n" in chunks of 2 is fed
  // as "a\r", "\nb" and "\n", so a CR and its LF can arrive apart. Empty input never reaches feed.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    splitter.feed(std::string_view(bytes).substr(at, chunk), keep);
  }
  // Without this the rest after the last LF would be missing. No LF follows it, so "x\r" comes out
  // with its CR.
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
  // Chunks of 1 separate every CR from its LF; 8192 holds each whole case in one feed.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 8192u}) {
    EXPECT_EQ(split(c.bytes, chunk), c.lines) << "chunk " << chunk;
  }
}

// The case name becomes part of the test's name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LineRules,
                         ::testing::Values(SplitCase{"crlf_then_lf", "a\r\nb\n", {"a", "b"}},
                                           SplitCase{"only_one_cr_is_dropped", "a\r\r\n", {"a\r"}},
                                           SplitCase{"cr_inside_stays", "a\rb\n", {"a\rb"}},
                                           SplitCase{"last_line_without_lf", "x", {"x"}},
                                           SplitCase{"last_line_keeps_its_cr", "x\r", {"x\r"}},
                                           SplitCase{"lone_lf_is_an_empty_line", "\n", {""}},
                                           SplitCase{"empty_lines_kept", "\n\r\n\n", {"", "", ""}},
                                           SplitCase{"nothing_at_all", "", {}},
                                           SplitCase{"no_trimming", "  a \t\n", {"  a \t"}},
                                           SplitCase{"bytes_kept_as_they_are",
                                                     "\x1b[31mred\x1b[0m\xff\n",
                                                     {"\x1b[31mred\x1b[0m\xff"}}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LineSplitter, LineLongerThanAnyChunkGrowsWithoutLimit) {
  const std::string line(100'000, 'x');
  // 100,006 bytes in chunks of 8192 make 13 feeds, and the first line ends only in the last of
  // them.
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
  // The refusal comes back as feed's own result, and "three" is not delivered although it was in
  // the same chunk.
  EXPECT_FALSE(splitter.feed("one\nbad\nthree\n", until_bad));
  EXPECT_EQ(seen, (Lines{"one"}));
}

}  // namespace
}  // namespace veltrun
