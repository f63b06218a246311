// The pull reader on its own: JSON syntax, string decoding, number classes, positions,
// the nesting limit, and the conformance suite through the path that skips unknown values.

#include "records/json_reader.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/records.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::read_file;

// A valid ProxyLocalMapping whose last member, unknown to the record, holds `value`.
std::string mapping_with_unknown(std::string_view value) {
  // The value goes in as it stands, without quoting or checking. Since the three real members are
  // valid, a refusal comes from the pasted value, or from what it does to the text around it.
  return std::string(R"({"proxyId":1,"localIp":"127.0.0.1","localPort":22,"extra":)") +
         std::string(value) + "}";
}

// Reads one value of any kind and requires the end of the text after it.
std::expected<void, std::string> skip_document(std::string_view text) {
  JsonReader in(text);
  // skip_value stops right behind the value, so its success says nothing about the rest: for `[1]
  // x` it succeeds and finish() gives the error. An error inside the value is returned first, and
  // finish() is then not reached.
  if (auto ok = in.skip_value(); !ok) return ok;
  return in.finish();
}

struct SyntaxCase {
  const char* text;
  const char* error;  // the whole error text, position included
};

TEST(JsonReaderSyntax, MalformedTextGivesTheReadersErrorWithItsPosition) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1 ", "EOF while parsing a list at line 1 column 3"},
      {"{\"a\": ", "EOF while parsing a value at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // surrogate
      {"\"\xe4\xb8\"", "invalid unicode code point at line 1 column 2"},      // cut short
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},  // a byte-order mark is no JSON
      {"{\"a\":\n\n  }", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    const auto result = skip_document(c.text);
    // Stops the test at the first text that is wrongly accepted, because there is no error() to
    // compare for it.
    ASSERT_FALSE(result.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(result.error(), c.error) << "input: " << c.text;
  }
}

TEST(JsonReaderStrings, EscapesAndSurrogatePairsDecodeToUtf8) {
  const std::pair<const char*, std::string> cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e2d")", "A\xc3\xa9\xe4\xb8\xad"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"\xe4\xb8\xad\xe6\x96\x87\"", "\xe4\xb8\xad\xe6\x96\x87"},
      {"\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf"},  // U+10FFFF, the last code point
      {"\"\x7f\"", "\x7f"},
  };
  for (const auto& [text, expected] : cases) {
    JsonReader in(text);
    // Starts filled to show that read_string replaces what the target held and does not append to
    // it.
    std::string out = "leftover";
    ASSERT_TRUE(in.read_string(out).has_value()) << text;
    EXPECT_EQ(out, expected) << text;
  }
}

// Strings and indentation are scanned several bytes at a time: whatever ends a plain run
// must be found at every offset, behind plain bytes next to the edges of the plain range
// (space, '!', '~', DEL).
TEST(JsonReaderStrings, WhatEndsAPlainRunIsFoundAtEveryOffset) {
  struct Ending {
    std::string text;      // follows the plain run inside the string
    std::string decoded;   // appended to the run, when read
    std::string error;     // instead, the error without its position
    // Counted in bytes from the start of `text`. In the malformed sequences it points to the first
    // byte of the bad character, not to the later byte that spoils it: three good bytes come
    // first, hence 3.
    std::size_t bad_at = 0;  // where in `text` the byte the error names stands
  };
  const Ending endings[] = {
      {"\"", "", ""},
      {"\\n\\\"tail\"", "\n\"tail", ""},
      {"\\n\"", "\n", ""},
      {"\\u00e9\\ud83d\\ude00\"", "\xc3\xa9\xf0\x9f\x98\x80", ""},
      {"\xe4\xb8\xad\"", "\xe4\xb8\xad", ""},
      {"\xe4\xb8\xad\xc3\xa9\xed\x9f\xbf\xe0\xa0\x80\"",
       "\xe4\xb8\xad\xc3\xa9\xed\x9f\xbf\xe0\xa0\x80", ""},
      {"\x1f\"", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x01 \"", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff\"", "", "invalid unicode code point"},
      {"\xe4\xb8\xad\xff\"", "", "invalid unicode code point", 3},
      {"\xe4\xb8\xad\xe4\xb8\"", "", "invalid unicode code point", 3},
      {"\xe4\xb8\xad\xed\xa0\x80\"", "", "invalid unicode code point", 3},  // surrogate
      {"\xe4\xb8\xad\xe0\x80\xaf\"", "", "invalid unicode code point", 3},  // overlong
      {"\xe4\xb8\xad\xe4\x41\x41\"", "", "invalid unicode code point", 3},
      {"", "", "EOF while parsing a string"},
      {"\\n", "", "EOF while parsing a string"},
  };
  static constexpr char plain[] = " !~\x7f";
  // Forty lengths shift the ending through every offset of five 8-byte blocks, so a scan by blocks
  // meets it in each place, and also right at the start with no plain run before it.
  for (std::size_t length = 0; length < 40; ++length) {
    std::string run;
    // Repeats the four edge bytes in turn, so that over the lengths each of them comes to stand
    // directly before the ending.
    for (std::size_t i = 0; i < length; ++i) run += plain[i % 4];
    for (const auto& ending : endings) {
      const std::string text = "\"" + run + ending.text;
      JsonReader in(text);
      std::string out;
      const auto read = in.read_string(out);
      if (ending.error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error() << " in " << ::testing::PrintToString(text);
        EXPECT_EQ(out, run + ending.decoded) << ::testing::PrintToString(text);
        // The text ends with the closing quote, so a column equal to its size shows that the quote
        // was consumed and nothing was left over.
        EXPECT_EQ(in.column(), text.size()) << ::testing::PrintToString(text);
      } else {
        ASSERT_FALSE(read.has_value()) << ::testing::PrintToString(text);
        const bool at_end = ending.error.starts_with("EOF");
        // The opening quote is column 1 and the run fills the next `length` columns, so the ending
        // starts at length + 2. With a run of 3 and bad_at 3, the quote takes column 1, the run 2
        // to 4 and the good character 5 to 7, which puts the bad byte at column 8. At the end of
        // the text the column is simply the number of bytes.
        const std::size_t column = at_end ? text.size() : length + 2 + ending.bad_at;
        EXPECT_EQ(read.error(), ending.error + " at line 1 column " + std::to_string(column))
            << ::testing::PrintToString(text);
      }
    }
  }
}

TEST(JsonReaderSyntax, IndentationRunsOfAnyLengthEndWhereTheTextResumes) {
  for (std::size_t spaces = 0; spaces < 40; ++spaces) {
    const std::string indent = "\n" + std::string(spaces, ' ');
    // A member after long and mixed whitespace, then a bad token after the same.
    const std::string text = "{" + indent + "\"a\"" + indent + ":\t\r " + indent + "1," +
                             indent + "\t" + indent + "x}";
    const auto result = skip_document(text);
    ASSERT_FALSE(result.has_value()) << ::testing::PrintToString(text);
    EXPECT_EQ(result.error(), "key must be a string at line 6 column " +
                                  std::to_string(spaces + 1))
        << ::testing::PrintToString(text);
    // The same whitespace in valid places, including behind the last bracket, where finish() has
    // to pass over it.
    EXPECT_TRUE(skip_document("[" + indent + "1" + indent + "]" + indent).has_value())
        << spaces;
  }
}

TEST(JsonReaderNumbers, IntegersFractionsExponentsAndMinusZeroAreClassified) {
  using Class = JsonNumber::Class;
  struct Case {
    const char* text;
    Class cls;
    const char* described;
  };
  // The cases sit on both sides of the 64-bit limits: 18446744073709551615 is the largest unsigned
  // value and one more becomes floating; -9223372036854775808 is the smallest signed value and one
  // less becomes floating. A fraction or exponent makes a number floating even when its value is
  // whole, as in `80.0` and `8e1`. Minus zero is floating too, since no integer keeps its sign.
  // Long digits are rounded to the nearest double, which is why 1234567890123456789.5 is described
  // as 1234567890123456768.0.
  const Case cases[] = {
      {"0", Class::unsigned_integer, "integer `0`"},
      {"9999999999999999999", Class::unsigned_integer, "integer `9999999999999999999`"},
      {"10000000000000000000", Class::unsigned_integer, "integer `10000000000000000000`"},
      {"18446744073709551615", Class::unsigned_integer, "integer `18446744073709551615`"},
      {"1234567890123456789.5", Class::floating, "floating point `1234567890123456768.0`"},
      {"0e1", Class::floating, "floating point `0.0`"},
      {"18446744073709551616", Class::floating, "floating point `18446744073709551616.0`"},
      {"-1", Class::negative_integer, "integer `-1`"},
      {"-9223372036854775808", Class::negative_integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Class::floating, "floating point `-9223372036854775808.0`"},
      {"-0", Class::floating, "floating point `-0.0`"},
      {"80.0", Class::floating, "floating point `80.0`"},
      {"8e1", Class::floating, "floating point `80.0`"},
      {"1.5E-1", Class::floating, "floating point `0.15`"},
      {"1e-400", Class::floating, "floating point `0.0`"},
  };
  for (const auto& c : cases) {
    JsonReader in(c.text);
    const auto number = in.read_number();
    ASSERT_TRUE(number.has_value()) << c.text << ": " << number.error();
    EXPECT_EQ(number->cls, c.cls) << c.text;
    EXPECT_EQ(describe_number(*number), c.described) << c.text;
    EXPECT_EQ(in.column(), std::string_view(c.text).size()) << c.text;
  }
  // Too large and too small are treated differently: 1e-400 above quietly becomes zero, but 1e400
  // has no finite double and is an error, placed after all five bytes were read.
  JsonReader huge("1e400");
  EXPECT_EQ(huge.read_number().error(), "number out of range at line 1 column 5");
}

TEST(JsonReaderDepth, NestingIsBoundedAt128LevelsAlsoInsideSkippedValues) {
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // The limit is inclusive: level 128 still passes, and the error for 129 levels is placed at the
  // opening bracket that goes too deep, which is byte 129.
  EXPECT_TRUE(skip_document(nested(128)).has_value());
  const auto too_deep = skip_document(nested(129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 129");

  // The record's own object is the first level.
  EXPECT_TRUE(read_record<ProxyLocalMapping>(mapping_with_unknown(nested(127))).has_value());
  // One level for the record's object and 128 for the pasted value make 129, one more than
  // allowed. The 127 above just fit.
  const auto in_record = read_record<ProxyLocalMapping>(mapping_with_unknown(nested(128)));
  ASSERT_FALSE(in_record.has_value());
  EXPECT_EQ(test::without_position(in_record.error()), "recursion limit exceeded");

  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(skip_document(std::string(1'000'000, '[')).has_value());
  // Refusal is all that is checked here, because the second brace already stands where a key is
  // expected.
  EXPECT_FALSE(skip_document(std::string(500'000, '{')).has_value());
}

TEST(JsonReaderPositions, LineAndColumnCountBytesOfTheConsumedText) {
  JsonReader in("{\n  \"k\": \"\xe4\xb8\xad\"\n}");
  ASSERT_TRUE(in.skip_value().has_value());
  EXPECT_EQ(in.line(), 3u);
  EXPECT_EQ(in.column(), 1u);
  EXPECT_EQ(in.error("x"), "x at line 3 column 1");
}

// The public JSON test suite, read in place. y_ cases must be accepted as the value of a key
// the record does not know, n_ cases refused, i_ cases may go either way without harm.
TEST(JsonConformance, UnknownMemberValuesAreCheckedForWellFormedness) {
  const char* root = std::getenv("VELTRUN_TESTDATA");
  const std::filesystem::path dir =
      std::filesystem::path(root != nullptr ? root : "") / "json-conformance" / "test_parsing";
  // The null test comes first because the path above was then built from empty text and would
  // point to a relative directory that might exist by chance.
  if (root == nullptr || !std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "JSON conformance cases not found (VELTRUN_TESTDATA/json-conformance)";
  }
  int counted = 0;
  std::string wrong;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string content = read_file(entry.path());
    // Every file is read in two ways, inside a record and alone. The y_ files must pass both and
    // the n_ files must fail both, so neither path can hide a mistake in the other.
    const bool accepted = read_record<ProxyLocalMapping>(mapping_with_unknown(content)).has_value();
    const bool whole = skip_document(content).has_value();
    ++counted;
    // Collects the names instead of failing at once, so one run lists all misjudged files.
    if (name.starts_with("y_") && (!accepted || !whole)) wrong += " refused:" + name;
    if (name.starts_with("n_") && (accepted || whole)) wrong += " accepted:" + name;
  }
  // Without this, an empty or half-copied directory would pass, as there would be nothing to get
  // wrong.
  EXPECT_GT(counted, 300);
  EXPECT_EQ(wrong, "");
}

}  // namespace
}  // namespace veltrun
