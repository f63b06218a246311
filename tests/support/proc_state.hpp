#pragma once
// What Linux says of a process in /proc/<pid>/stat, for tests that must tell a running child
// from a zombie nobody reaped.
#include <fstream>
#include <string>

namespace veltrun::testing {

// The state letter ('R', 'S', 'Z', ...) of process `pid`; '?' when it cannot be read.
inline char proc_state_letter(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name in parentheses, which may itself hold blanks.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace veltrun::testing
