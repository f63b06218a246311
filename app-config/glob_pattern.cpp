/*
 * Compiles a glob into a list of tokens and matches text against that list. `compile` does all the
 * syntax checking, so `matches` cannot fail and only answers yes or no for the whole text.
 */
#include "app-config/glob_pattern.hpp"

#include <utility>

namespace veltrun {

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = pattern;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      // A run of stars means the same as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun) {
        glob.tokens_.push_back({Token::Kind::AnyRun});
      }
    } else if (c == '?') {
      glob.tokens_.push_back({Token::Kind::AnyChar});
    } else if (c == '[') {
      const std::size_t open = i;
      Token set{Token::Kind::Set};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        set.negated = true;
        ++j;
      }
      // The first character of a set is taken literally, so "[]]" is the set of "]".
      bool first = true;
      // If `j` reaches the end, the set was never closed: in "[]" the "]" counts as a member, so
      // the pattern is refused.
      for (; j < pattern.size() && (first || pattern[j] != ']'); first = false) {
        char low = pattern[j];
        char high = low;
        // A "-" just before the closing "]" is an ordinary member, so "[a-]" is the set of "a" and
        // "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          high = pattern[j + 2];
          j += 3;
        } else {
          j += 1;
        }
        if (high < low) {
          return std::unexpected("invalid glob pattern `" + std::string(pattern) +
                                 "`: reversed range at position " + std::to_string(open));
        }
        set.ranges.emplace_back(low, high);
      }
      if (j >= pattern.size()) {
        return std::unexpected("invalid glob pattern `" + std::string(pattern) +
                               "`: unclosed character class at position " + std::to_string(open));
      }
      glob.tokens_.push_back(std::move(set));
      // Leaves `i` on the closing "]"; the loop's increment steps past it.
      i = j;
    } else {
      Token literal{Token::Kind::Literal};
      literal.literal = c;
      glob.tokens_.push_back(std::move(literal));
    }
  }
  return glob;
}

bool GlobPattern::token_matches(const Token& token, char c) {
  switch (token.kind) {
    case Token::Kind::Literal:
      return token.literal == c;
    case Token::Kind::AnyChar:
      return true;
    case Token::Kind::Set: {
      bool in = false;
      for (const auto& [low, high] : token.ranges) in = in || (c >= low && c <= high);
      return in != token.negated;
    }
    // `matches` handles stars itself before it calls this.
    case Token::Kind::AnyRun:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy match with one backtrack point: the last star seen, which is enough for globs.
  std::size_t t = 0, p = 0;
  // `star` equal to the token count means that no star has been seen yet.
  std::size_t star = tokens_.size(), resume = 0;
  while (t < text.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun) {
      star = p++;
      resume = t;
    } else if (p < tokens_.size() && token_matches(tokens_[p], text[t])) {
      ++p;
      ++t;
    } else if (star != tokens_.size()) {
      // Lets the last star take one more character and retries the tokens after it. For "a*bc" on
      // "abbc", "c" fails at index 2, so `resume` goes from 1 to 2 and "bc" then matches the end.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::AnyRun) ++p;
  // Leftover tokens mean the text was too short. An empty pattern matches only empty text.
  return p == tokens_.size();
}

}  // namespace veltrun
