// A child for the process tests: argv[1] picks what it reports about its own start.
//   args A...       every argument, each followed by a NUL byte, on standard output
//   fds             its open descriptors, one number per line
//   env NAME        the variable's value, or "<unset>"
//   cwd             its working directory
//   stdin           copies standard input to standard output
//   streams OUT ERR OUT on standard output, ERR on standard error
//   signals         "mask=<blocked count> sigpipe=<default|other>"
//   exit N          exits with code N
//   sleep MS        sleeps, then exits 0
//   drip            writes one byte every 10 ms until a write fails
//   fork [exit]     forks a child that holds both pipes, writes "<its pid>\n" and sleeps;
//                   then sleeps itself, or with "exit" exits at once
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void put(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(3);
    done += static_cast<std::size_t>(n);
  }
}

int list_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  std::string out;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == ::dirfd(dir)) continue;
    out += entry->d_name;
    out += '\n';
  }
  ::closedir(dir);
  put(1, out);
  return 0;
}

int report_signals() {
  sigset_t blocked;
  sigemptyset(&blocked);
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int count = 0;
  for (int sig = 1; sig < NSIG; ++sig) count += sigismember(&blocked, sig) == 1 ? 1 : 0;
  struct sigaction action {};
  ::sigaction(SIGPIPE, nullptr, &action);
  put(1, "mask=" + std::to_string(count) +
             " sigpipe=" + (action.sa_handler == SIG_DFL ? "default" : "other"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "args") {
    std::string out;
    for (int i = 2; i < argc; ++i) out.append(argv[i]).push_back('\0');
    put(1, out);
  } else if (mode == "fds") {
    return list_fds();
  } else if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    put(1, value ? value : "<unset>");
  } else if (mode == "cwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return 2;
    put(1, buffer);
  } else if (mode == "stdin") {
    char buffer[4096];
    for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;)
      put(1, std::string(buffer, static_cast<std::size_t>(n)));
  } else if (mode == "streams" && argc == 4) {
    put(1, argv[2]);
    put(2, argv[3]);
  } else if (mode == "signals") {
    return report_signals();
  } else if (mode == "exit" && argc == 3) {
    return std::atoi(argv[2]);
  } else if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
  } else if (mode == "fork") {
    const pid_t child = ::fork();
    if (child < 0) return 5;
    if (child == 0) {
      put(1, std::to_string(::getpid()) + "\n");
    } else if (argc == 3 && std::string(argv[2]) == "exit") {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
  } else if (mode == "drip") {
    for (;;) {
      if (::write(1, "x", 1) != 1) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else {
    return 2;
  }
  return 0;
}
