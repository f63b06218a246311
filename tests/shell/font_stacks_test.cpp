// The font-family lists read out of a style sheet, and the fontconfig rules that send a family
// without a font straight to the family its lists fall through to.
#include "shell/font_stacks.hpp"

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun::shell {
namespace {

struct StacksCase {
  const char* css;
  std::vector<FontStack> stacks;
};

// GoogleTest finds this overload by argument type and prints the style sheet for a failing case,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const StacksCase& c, std::ostream* out) { *out << c.css; }

class FontStacksIn : public testing::TestWithParam<StacksCase> {};

TEST_P(FontStacksIn, ListsEachDeclarationOnce) {
  std::vector<FontStack> stacks;
  // The function appends to the vector it is given, so lists from several style sheets can gather
  // in one; here it starts empty.
  add_font_stacks(stacks, GetParam().css);
  EXPECT_EQ(stacks, GetParam().stacks) << GetParam().css;
}

// Shared by both suites: the parser must produce this list from CSS, and the rules are then worked
// out from the same list.
const FontStack page_stack = {"-apple-system", "BlinkMacSystemFont", "Segoe UI",
                              "Roboto",        "Helvetica Neue",     "Arial",
                              "sans-serif"};

// Unquoted names have their inner white space joined to single spaces, so "Noto   Sans\tCJK SC"
// becomes "Noto Sans CJK SC", while a comma inside quotes stays part of the name. A declaration
// cut off by the end of the text still counts. An empty name, as in "A,,B", discards the whole
// list, and a repeated list is kept once at its first place.
INSTANTIATE_TEST_SUITE_P(
    Declarations, FontStacksIn,
    testing::Values(
        StacksCase{"html,body,#app{height:100%;font-family:-apple-system,BlinkMacSystemFont,"
                   "Segoe UI,Roboto,Helvetica Neue,Arial,sans-serif;-webkit-font-smoothing:"
                   "antialiased}",
                   {page_stack}},
        StacksCase{"a { font-family : \"Helvetica Neue\" , 'PingFang SC',\n  sans-serif "
                   "!important; }",
                   {{"Helvetica Neue", "PingFang SC", "sans-serif"}}},
        StacksCase{"p{font-family:Noto   Sans\tCJK SC,serif}", {{"Noto Sans CJK SC", "serif"}}},
        StacksCase{"p{font-family:\"Foo, Bar\",serif}", {{"Foo, Bar", "serif"}}},
        StacksCase{"p{font-family:Menlo,monospace", {{"Menlo", "monospace"}}},
        // Keywords, one name, a var() and custom properties give nothing to fall through.
        StacksCase{"a{font-family:inherit}b{font-family:monospace}c{font-family:var(--x)}"
                   ":root{--el-font-family:\"A\",sans-serif}d{--font-family:B,serif}",
                   {}},
        StacksCase{"a{font-family:A,,B}b{font-family:,A}", {}},
        StacksCase{"a{font-family:A,serif}b{font-family:B,serif}c{font-family:A,serif}",
                   {{"A", "serif"}, {"B", "serif"}}},
        StacksCase{"a{font-size:12px}", {}}));

// The rules as family -> target, read back out of the configuration text.
std::map<std::string, std::string> rules_of(const std::string& config) {
  // Relies on the layout of a rule: after each "<match" the first <string> holds the missing
  // family and the second its target. A later rule for the same family would replace the earlier
  // entry.
  std::map<std::string, std::string> rules;
  const std::string open = "<string>", close = "</string>";
  for (std::size_t at = config.find("<match"); at != std::string::npos;
       at = config.find("<match", at + 1)) {
    std::size_t a = config.find(open, at) + open.size();
    // The search starts at `a`, already past the first opening tag, so it finds the second one.
    std::size_t b = config.find(open, a) + open.size();
    rules[config.substr(a, config.find(close, a) - a)] =
        config.substr(b, config.find(close, b) - b);
  }
  return rules;
}

struct RulesCase {
  const char* what;
  std::vector<FontStack> stacks;
  // The only families the lookup reports as having a font; generics are left out because they must
  // be accepted without a lookup.
  std::set<std::string> installed;
  std::map<std::string, std::string> rules;
};

void PrintTo(const RulesCase& c, std::ostream* out) { *out << c.what; }

class MissingFontRules : public testing::TestWithParam<RulesCase> {};

TEST_P(MissingFontRules, PointEachMissingFamilyWhereItsListsFallThrough) {
  const RulesCase& c = GetParam();
  // Counts the lookups for each family, since a family that stands in several lists should still
  // be looked up only once.
  std::map<std::string, int> asked;
  std::string config = missing_font_rules(
      c.stacks,
      [&](const std::string& family) {
        ++asked[family];
        return c.installed.contains(family);
      },
      "/etc/fonts/fonts.conf");
  EXPECT_EQ(rules_of(config), c.rules) << c.what;
  for (const auto& [family, times] : asked) {
    EXPECT_EQ(times, 1) << c.what << ": " << family << " asked more than once";
    // A generic ends the search for a target by itself, so these two must not be passed to the
    // lookup.
    EXPECT_FALSE(family == "sans-serif" || family == "monospace") << c.what << ": " << family;
  }
  // With no rule to add the text is empty, not a configuration holding just the include.
  if (c.rules.empty()) {
    EXPECT_EQ(config, "") << c.what;
  } else {
    // fontconfig applies rules in the order it reads them, so the include stands last and the
    // added rules act before those of the included configuration.
    EXPECT_NE(config.find("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                          "</fontconfig>"),
              std::string::npos)
        << config;
  }
}

// A family's target is the first later name in its list that is installed or generic. With Roboto
// and Arial installed, "Segoe UI" goes to Roboto, but "Helvetica Neue" stands after Roboto and
// goes to Arial. In the third case Menlo falls to "Courier New" in one list and to monospace in
// the other, so it gets no rule, while Courier has serif as its single target. In the fourth, E
// has nothing after it and is left alone.
INSTANTIATE_TEST_SUITE_P(
    Lists, MissingFontRules,
    testing::Values(
        RulesCase{"nothing installed: the generic at the end",
                  {page_stack},
                  {},
                  {{"-apple-system", "sans-serif"},
                   {"BlinkMacSystemFont", "sans-serif"},
                   {"Segoe UI", "sans-serif"},
                   {"Roboto", "sans-serif"},
                   {"Helvetica Neue", "sans-serif"},
                   {"Arial", "sans-serif"}}},
        RulesCase{"an installed family takes the names before it and keeps its own",
                  {page_stack},
                  {"Roboto", "Arial"},
                  {{"-apple-system", "Roboto"},
                   {"BlinkMacSystemFont", "Roboto"},
                   {"Segoe UI", "Roboto"},
                   {"Helvetica Neue", "Arial"}}},
        RulesCase{"lists that agree share a rule; one that disagrees leaves the family alone",
                  {{"Menlo", "Monaco", "Courier New", "monospace"},
                   {"Menlo", "Monaco", "monospace"},
                   {"Monaco", "Courier", "serif"}},
                  {"Courier New"},
                  {{"Courier", "serif"}}},
        RulesCase{"no generic and nothing installed after: the web view's own default stays",
                  {{"A", "B"}, {"C", "D", "E"}},
                  {"D"},
                  {{"C", "D"}}},
        RulesCase{"every family installed",
                  {page_stack},
                  {"-apple-system", "BlinkMacSystemFont", "Segoe UI", "Roboto", "Helvetica Neue",
                   "Arial"},
                  {}},
        RulesCase{"a generic family in capitals is still one",
                  {{"Missing", "Sans-Serif"}},
                  {},
                  {{"Missing", "Sans-Serif"}}},
        RulesCase{"no lists", {}, {}, {}}));

// Family names come from style sheets and the path from the environment, and a raw "&" or "<" in
// either would make the XML unreadable to fontconfig. The path is escaped just like the names.
TEST(MissingFontRulesText, NamesAreEscapedForXml) {
  std::string config = missing_font_rules(
      {{"A&<\"B'>", "sans-serif"}}, [](const std::string&) { return false; }, "/x&y.conf");
  EXPECT_NE(config.find("<string>A&amp;&lt;&quot;B&apos;&gt;</string>"), std::string::npos)
      << config;
  EXPECT_NE(config.find(">/x&amp;y.conf</include>"), std::string::npos) << config;
  // The raw form must be absent everywhere, not merely accompanied by the escaped one.
  EXPECT_EQ(config.find("A&<"), std::string::npos) << config;
}

}  // namespace
}  // namespace veltrun::shell
