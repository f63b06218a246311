// Starting and stopping the test HTTPS server on Linux: a child process with pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/https_test_server.hpp"

// Starts the server script on a fresh directory and learns its port from the first line it prints.
// The constructor sets port_ last, so every early return leaves it 0 with error_ filled in, which
// is what running() and error() report. The destructor works from whichever members were set, so
// it also copes with a start that stopped halfway.
extern char** environ;

namespace veltrun::testing {
namespace {

// Reads the server's first line ("READY <port>") within `limit`; empty on failure.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew for each read, so a line arriving in pieces cannot stretch
    // the total wait beyond the limit.
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

HttpsTestServer::HttpsTestServer() : host_("127.0.0.1") {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrun-https-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = pattern;

  int in[2], out[2];
  // Without close-on-exec the child would inherit in[1], the write end of its own input, and never
  // see that input end. The dup2 copies do not carry the flag and survive the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string python = VELTRUN_TEST_PYTHON3;
  const std::string script = VELTRUN_TEST_HTTPS_SERVER;
  const std::string dir = dir_.string();
  char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                  const_cast<char*>(dir.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // While this copy stayed open, a server that died early would not end the pipe, and the read
  // below would wait its full 20 s.
  close(out[1]);
  stdin_fd_ = in[1];
  if (spawned != 0) {
    // The destructor signals and reaps any positive pid_.
    pid_ = -1;
    close(out[0]);
    error_ = "cannot start " + python;
    return;
  }
  // Key generation and start-up take well under a second; allow for a slow CI machine.
  const std::string ready = read_first_line(out[0], std::chrono::seconds(20));
  close(out[0]);
  if (!ready.starts_with("READY ")) {
    error_ = "the test HTTPS server did not start (is openssl installed?)";
    return;
  }
  port_ = std::atoi(ready.c_str() + 6);
}

HttpsTestServer::~HttpsTestServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the server stops when its input ends
  if (pid_ > 0) {
    int status = 0;
    // 50 tries 20 ms apart give the server about one second to exit before it is killed.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20'000);
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace veltrun::testing
