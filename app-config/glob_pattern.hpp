#pragma once
// Glob patterns over window and webview labels (and remote origins' URLs): "*" matches any run
// of characters, "?" one character, "[abc]" / "[a-z]" / "[!abc]" one character of (or not of) a
// set; every other character matches itself. Letter case counts.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace veltrun {

class GlobPattern {
 public:
  // Fails on a character class without its closing "]" or with a reversed range ("[z-a]").
  static std::expected<GlobPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { Literal, AnyChar, AnyRun, Set } kind;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges{};  // inclusive, for Set
  };

  std::string text_;
  std::vector<Token> tokens_;

  static bool token_matches(const Token& token, char c);
};

}  // namespace veltrun
