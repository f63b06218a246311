/*
 * Reads font-family lists out of CSS text and turns them into fontconfig rules for families the
 * machine lacks. add_font_stacks() can run over several style sheets, gathering distinct lists in
 * the caller's vector; missing_font_rules() then looks for the first later name that resolves and
 * writes a rule for it. The CSS is scanned as plain text rather than parsed. Nothing is kept
 * between calls, so the caller's vector carries the state.
 */
#include "shell/font_stacks.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace veltrun::shell {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Folds A to Z alone, independent of the locale.
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return std::ranges::equal(a, b,
                            [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

bool is_generic(std::string_view family) {
  static constexpr std::string_view generics[] = {
      "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "math",    "emoji",   "fangsong"};
  return std::ranges::any_of(generics, [&](std::string_view g) { return ascii_iequal(g, family); });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// One family of a list: a quoted string, or identifiers joined by single spaces.
std::string family_name(std::string_view item) {
  item = trimmed(item);
  // The size check keeps a lone quote, which is both front and back, from making `size() - 2` wrap
  // around.
  if (item.size() >= 2 && (item.front() == '"' || item.front() == '\'') &&
      item.back() == item.front()) {
    return std::string(item.substr(1, item.size() - 2));
  }
  std::string name;
  bool gap = false;
  for (char c : item) {
    if (is_space(c)) {
      // A space is noted here and written only before the next character, so runs collapse and
      // none ends the name: "Fira \n Code" becomes "Fira Code".
      gap = !name.empty();
      continue;
    }
    if (gap) name += ' ';
    gap = false;
    name += c;
  }
  return name;
}

// The list of one declaration's value, or nothing for a keyword, a var() or an empty value.
std::optional<FontStack> stack_of(std::string_view value) {
  value = trimmed(value);
  // Cuts off a trailing "!important".
  if (std::size_t bang = value.find('!'); bang != std::string_view::npos) {
    value = trimmed(value.substr(0, bang));
  }
  if (value.empty() || value.find('(') != std::string_view::npos) return std::nullopt;
  FontStack stack;
  char quote = 0;
  std::size_t start = 0;
  // Runs one step past the end, where a made-up comma closes the last name through the same branch
  // as the others.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    char c = i < value.size() ? value[i] : ',';
    // Commas inside quotes do not split: `"A, B", serif` gives two names, `A, B` and `serif`.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      std::string name = family_name(value.substr(start, i - start));
      // An empty item, as in `a,,b`, discards the whole declaration.
      if (name.empty()) return std::nullopt;
      stack.push_back(std::move(name));
      start = i + 1;
    }
  }
  if (stack.size() < 2) return std::nullopt;  // one name: a keyword or nothing to fall through
  return stack;
}

std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

void add_font_stacks(std::vector<FontStack>& stacks, std::string_view css) {
  static constexpr std::string_view property = "font-family";
  for (std::size_t at = css.find(property); at != std::string_view::npos;
       at = css.find(property, at + property.size())) {
    // A custom property ("--x-font-family") or another property's tail is not this one.
    if (at > 0 && (css[at - 1] == '-' || std::isalnum(static_cast<unsigned char>(css[at - 1])))) {
      continue;
    }
    std::size_t colon = at + property.size();
    while (colon < css.size() && is_space(css[colon])) ++colon;
    if (colon >= css.size() || css[colon] != ':') continue;
    // Without a closing `;` or `}` this is npos; the length is then larger than what remains, and
    // substr() stops at the end of the sheet.
    std::size_t end = css.find_first_of(";}", colon + 1);
    std::optional<FontStack> stack = stack_of(css.substr(colon + 1, end - colon - 1));
    if (stack && std::ranges::find(stacks, *stack) == stacks.end()) {
      stacks.push_back(std::move(*stack));
    }
  }
}

std::string missing_font_rules(const std::vector<FontStack>& stacks,
                               const std::function<bool(const std::string&)>& resolves,
                               std::string_view base_config) {
  std::map<std::string, bool> resolved;  // asked once per family
  auto has_font = [&](const std::string& family) {
    // The entry is made as false and filled in when new, so `resolves` is not asked again for the
    // same name; generic names never reach it.
    auto [it, fresh] = resolved.try_emplace(family, false);
    if (fresh) it->second = is_generic(family) || resolves(family);
    return it->second;
  };
  // Family -> where its lists fall through to; an empty target marks a disagreement.
  std::vector<std::pair<std::string, std::string>> targets;
  // For the list A, B, serif with A and B missing, both A and B get the target serif: B is skipped
  // as a target for A because it does not resolve either.
  for (const FontStack& stack : stacks) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (has_font(stack[i])) continue;
      auto next =
          std::find_if(stack.begin() + static_cast<std::ptrdiff_t>(i) + 1, stack.end(), has_font);
      // Empty when nothing later in the list resolves, which counts as a disagreement with any
      // list that does have a target.
      std::string target = next == stack.end() ? std::string() : *next;
      auto known =
          std::ranges::find(targets, stack[i], &std::pair<std::string, std::string>::first);
      if (known == targets.end()) {
        targets.emplace_back(stack[i], std::move(target));
      } else if (known->second != target) {
        // An emptied target stays empty: a later list either matches it with an empty one or lands
        // here again. If A falls to Arial in one list and to serif in another, A gets no rule.
        known->second.clear();
      }
    }
  }
  std::erase_if(targets, [](const auto& target) { return target.second.empty(); });
  if (targets.empty()) return {};

  std::string config =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<fontconfig>\n";
  for (const auto& [family, target] : targets) {
    // The test looks at the first family of the pattern, and the edit puts the target in its place
    // with the same binding strength.
    config += "  <match target=\"pattern\"><test name=\"family\" qual=\"first\"><string>" +
              xml_escaped(family) +
              "</string></test><edit name=\"family\" mode=\"assign\" binding=\"same\"><string>" +
              xml_escaped(target) + "</string></edit></match>\n";
  }
  // The include follows the rules because fontconfig applies them in file order: the base
  // configuration then sees the replaced family and can apply its own aliases to it.
  config += "  <include ignore_missing=\"yes\">" + xml_escaped(base_config) +
            "</include>\n</fontconfig>\n";
  return config;
}

}  // namespace veltrun::shell
