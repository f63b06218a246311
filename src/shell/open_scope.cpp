/*
 * Decides whether an address may be opened, by its prefix and the two characters after it. The
 * characters are decoded from UTF-8 one at a time, and malformed input counts as a refusal.
 * Whether the first is a word character is left to the caller's predicate.
 */
#include "shell/open_scope.hpp"

#include <array>
#include <optional>

namespace veltrun::shell {

namespace {

// The first UTF-8 sequence of `text` and its length; nothing when it is not well formed.
std::optional<std::pair<char32_t, std::size_t>> decode_first(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    return std::pair{static_cast<char32_t>(lead), std::size_t{1}};
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) {
    return std::nullopt;
  }
  // Keeps the lead byte's payload bits. For C3 A9 the length is 2 and the mask 0x1F, leaving 3;
  // the next byte adds 0x29, giving 0xE9.
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
  // sequence must reach.
  constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{code, length};
}

}  // namespace

bool address_in_open_scope(std::string_view address,
                           const std::function<bool(char32_t)>& is_word_character) {
  constexpr std::array<std::string_view, 4> prefixes{"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : prefixes) {
    if (!address.starts_with(prefix)) {
      continue;
    }
    std::string_view rest = address.substr(prefix.size());
    auto first = decode_first(rest);
    if (!first || !is_word_character(first->first)) {
      return false;
    }
    rest.remove_prefix(first->second);
    auto second = decode_first(rest);
    // "tel:12" passes; "tel:1" fails because nothing is left to decode.
    return second && second->first != U'\n';
  }
  return false;
}

}  // namespace veltrun::shell
