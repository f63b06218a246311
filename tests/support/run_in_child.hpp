#pragma once
// A test body run in a child process, so that it can lose privileges or hit a file size limit
// without touching the test program itself.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace veltrun::testing {

// Runs `body` in a child process and hands back the text it produced. With `unprivileged`
// and a test run as root, the child drops to uid/gid 65534 first, so that permission bits
// bind as they do for a normal user. `limit_file_size` sets RLIMIT_FSIZE in the child.
struct ChildOptions {
  bool unprivileged = false;
  rlim_t limit_file_size = RLIM_INFINITY;
};

inline std::string run_in_child(const ChildOptions& options,
                                const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (options.unprivileged && ::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    if (options.limit_file_size != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{options.limit_file_size, options.limit_file_size};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    }
    const std::string text = body();
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed with status " + std::to_string(status);
  return text;
}

}  // namespace veltrun::testing
