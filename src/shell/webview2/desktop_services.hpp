#pragma once
// What the plugins ask of the Windows desktop: the file chooser (IFileOpenDialog), message
// boxes owned by the calling window (MessageBoxW), opening an address with its default
// handler (ShellExecuteW) and the Unicode class of a character.
// The dialogs are modal: they run their own message loop, which still runs the engine's
// posted tasks, and report when they end.
#include <expected>
#include <string>

#include <windows.h>

#include "shell/dialog_plugin.hpp"

namespace veltrun::shell::webview2 {

FileChoice run_file_dialog(HWND owner, const FileDialog& dialog);
bool run_message_dialog(HWND owner, const MessageDialog& dialog);

// The flags of the message box for the dialog: its buttons and its icon.
UINT message_box_flags(const MessageDialog& dialog);

std::expected<void, std::string> shell_open(const std::string& address);

// A letter, mark, decimal digit or connector punctuation, by the system's character tables
// (GetStringTypeW). Those classify UTF-16 units one by one, so a code point outside the basic
// plane is never a word character here.
bool is_word_character(char32_t code_point);

}  // namespace veltrun::shell::webview2
