// The three parsing steps of building the context: glob patterns, semantic versions, URLs.
#include <gtest/gtest.h>

#include "app-config/glob_pattern.hpp"
#include "app-config/semver.hpp"
#include "app-config/url.hpp"

namespace veltrun {
namespace {

// Runs tables of inputs through GlobPattern, parse_semantic_version and parse_url, and checks both
// the accepted results and the refusals. Each parser answers with a value or an error, so a test
// first asserts which of the two it got and only then looks inside. Glob patterns must cover the
// whole text and respect case: `main` matches neither `Main` nor `main2`. Versions and URLs are
// compared field by field and then through to_string.
TEST(GlobPattern, Matching) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*", "main", true},
      {"*n", "main", true},
      {"m*n", "mn", true},
      {"m*n", "maiin", true},
      {"m*n", "mainx", false},
      {"**", "a", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc!", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[mn]ain", "lain", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"win-[0-9]", "win-7", true},
      {"tool-*", "tool-", true},
      {"tool-*", "tool", false},
  };
  for (const auto& c : cases) {
    const auto glob = GlobPattern::compile(c.pattern);
    // The assertion ends the test before glob is dereferenced without a value. Its message is
    // built only on failure, so error() is not asked of a pattern that compiled.
    ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
    EXPECT_EQ(glob->text(), c.pattern);
  }
}

// The position counts from zero and points at the opening bracket: `main[` gives 4, and `[z-a]`
// gives 0 although the reversed range itself starts at 1.
TEST(GlobPattern, Errors) {
  const struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"[", "invalid glob pattern `[`: unclosed character class at position 0"},
      {"main[", "invalid glob pattern `main[`: unclosed character class at position 4"},
      {"[abc", "invalid glob pattern `[abc`: unclosed character class at position 0"},
      {"[z-a]", "invalid glob pattern `[z-a]`: reversed range at position 0"},
  };
  for (const auto& c : cases) {
    const auto glob = GlobPattern::compile(c.pattern);
    ASSERT_FALSE(glob.has_value()) << c.pattern;
    EXPECT_EQ(glob.error(), c.error);
  }
}

// The first hyphen after the numbers starts the pre-release part and a plus sign ends it, so
// `1.0.0-rc-1+001` splits into `rc-1` and `001`. The largest number is 2^64 - 1, the top of an
// unsigned 64-bit integer.
TEST(SemanticVersion, ParsesAndRoundTrips) {
  const struct {
    const char* text;
    SemanticVersion version;
  } cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3", {1, 2, 3, "", ""}},
      {"10.20.30-alpha.1", {10, 20, 30, "alpha.1", ""}},
      {"1.0.0+build.5", {1, 0, 0, "", "build.5"}},
      {"1.0.0-rc-1+001", {1, 0, 0, "rc-1", "001"}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.version) << c.text;
    EXPECT_EQ(to_string(*parsed), c.text);
  }
}

// Leading zeros are refused in the three numbers and in a numeric pre-release part (`1.2.3-01`),
// though build metadata may have them. The last entry is one more than 64 bits can hold, so it
// must fail and not wrap to 0.
TEST(SemanticVersion, RejectsMalformedText) {
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "a.b.c", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a_b", "-1.2.3", "1.2.3 ", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << text;
  }
}

// Scheme and host come out in lower case, a missing path becomes `/`, and the query stays in the
// path. Port 0 is a port of its own, while no port or a bare colon gives nullopt.
TEST(ParseUrl, AbsoluteAddresses) {
  const struct {
    const char* text;
    Url url;
  } cases[] = {
      {"http://localhost:5173", {"http", "localhost", 5173, "/"}},
      {"HTTP://LocalHost:5173/", {"http", "localhost", 5173, "/"}},
      {"https://example.com/a/b?c", {"https", "example.com", std::nullopt, "/a/b?c"}},
      {"http://127.0.0.1:0/x", {"http", "127.0.0.1", 0, "/x"}},
      {"http://host:/", {"http", "host", std::nullopt, "/"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.url) << c.text;
  }
  EXPECT_EQ(to_string(*parse_url("http://localhost:5173")), "http://localhost:5173/");
}

// `localhost:5173` has no `://` and counts as relative, as does a scheme that starts with a digit.
// 99999 is above the highest port, 65535, and `8o` ends in a letter.
TEST(ParseUrl, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"localhost:5173", "relative URL without a base"},
      {"/index.html", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://:80/", "empty host"},
      {"http://host:99999/", "invalid port number"},
      {"http://host:8o/", "invalid port number"},
      {"http://bad host/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace veltrun
