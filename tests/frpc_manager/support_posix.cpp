// The POSIX half of the test support: process states from kill(0) and /proc, the temporary
// directories from the environment.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "support.hpp"
#include "support/proc_state.hpp"

namespace veltrun::test {

// Signal 0 delivers nothing and only probes the pid. A zombie still answers it, so the state
// letter from /proc has to tell the two apart; only ESRCH means gone.
ProcState proc_state(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcState::gone;
  return testing::proc_state_letter(pid) == 'Z' ? ProcState::zombie : ProcState::running;
}

std::vector<long> child_processes() {
  std::vector<long> children;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  // With `ec`, a /proc that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may vanish between the listing and this read.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // Parsing starts after the last ')', since the name may hold spaces or parentheses: "42 (a) b)
    // S 7" gives S and 7.
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) children.push_back(std::stol(name));
  }
  return children;
}

// Both are set because the ini directory prefers XDG_RUNTIME_DIR and falls back to TMPDIR.
void point_temp_dirs_at(const std::filesystem::path& dir) {
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

}  // namespace veltrun::test
