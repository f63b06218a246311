#pragma once
// The command line CreateProcessW hands a child, written so that the Microsoft C runtime
// (and CommandLineToArgvW) splits it back into exactly the arguments given.
#include <string>
#include <vector>

namespace veltrun::win32 {

// argv[0] is the program, quoted: the runtime reads the first word without backslash
// escapes, and a Windows file name cannot hold a quote.
std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args);

// One argument as the runtime reads it: left as it is unless it is empty or holds white space
// or a quote; then in quotes, with the backslashes before a quote (or before the closing quote)
// doubled and the quote itself escaped.
std::wstring quoted_argument(const std::wstring& arg);

}  // namespace veltrun::win32
