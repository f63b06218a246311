#pragma once
// Which addresses the shell plugin opens with the desktop's default handler: those that begin
// with "mailto:", "tel:", "http://" or "https://" (letter case counts), followed by a word
// character and at least one more character other than a line feed.
// A word character is a letter, mark, decimal digit or connector punctuation ("_"); the test
// comes from the backend, whose toolkit has the Unicode tables.
#include <functional>
#include <string_view>

namespace veltrun::shell {

bool address_in_open_scope(std::string_view address,
                           const std::function<bool(char32_t)>& is_word_character);

}  // namespace veltrun::shell
