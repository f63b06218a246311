#pragma once
// Which addresses the shell plugin opens with the desktop's default handler: those that begin
// with "mailto:", "tel:", "http://" or "https://" (letter case counts), followed by a word
// character and at least one more character other than a line feed.
#include <string_view>

namespace veltrun::shell {

bool address_in_open_scope(std::string_view address);

// A letter, mark, decimal digit or connector punctuation ("_"). Implemented per platform: the
// Unicode tables come from the toolkit.
bool is_word_character(char32_t code_point);

}  // namespace veltrun::shell
