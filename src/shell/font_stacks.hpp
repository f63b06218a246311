#pragma once
// The font-family lists a page's style sheets ask for, and fontconfig rules that answer a family
// the machine lacks with the family the list would fall through to anyway.
//
// WebKitGTK resolves each name of a list in turn, for every font size, weight and run of text,
// and a name fontconfig has no font for costs as much as one it has: the front end's lists name
// the fonts of other systems first, which made the first layout several times slower. With the
// rules the first name already resolves, to the same font as before.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrun::shell {

using FontStack = std::vector<std::string>;  // family names as CSS lists them, unquoted

// Adds the lists of the style sheet's font-family declarations that `stacks` does not hold yet,
// in order of appearance; declarations of one keyword or a var() are left out.
void add_font_stacks(std::vector<FontStack>& stacks, std::string_view css);

// A fontconfig configuration that first points each family without a font at the next family
// of its list that has one (or the list's generic family), then includes `base_config`, the
// configuration in use. A family whose lists disagree on that target, or whose list has nothing
// after it that resolves, keeps its plain lookup. Empty when no family needs a rule.
std::string missing_font_rules(const std::vector<FontStack>& stacks,
                               const std::function<bool(const std::string& family)>& resolves,
                               std::string_view base_config);

}  // namespace veltrun::shell
