/*
 * Runs a JSON benchmark peer as a child process and talks to it over two pipes, one line per
 * request and one per answer. start() hands the text over in a temporary file, spawns the program
 * and waits for its "ready " line. time() and written() then both go through ask(), which pairs
 * one command with one answer, so calls on one peer must not overlap. Failures come back as error
 * texts, not exceptions.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "peers.hpp"

extern char** environ;

namespace veltrun::bench {
namespace {

// Reads errno, so call it right after the failing call, before any cleanup can overwrite the
// value.
std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A new file in TMPDIR holding `contents`: its path, or an error text.
std::expected<std::string, std::string> temporary_file(std::string_view contents) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/veltrun-records-XXXXXX.json";
  // The 5 is the length of ".json", the suffix mkstemps must leave alone while it replaces the six
  // X's in place.
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) return std::unexpected(system_error("mkstemps"));
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure too, or the loop would never advance. The text is
    // built before close and unlink, which may change errno.
    if (n <= 0) {
      std::string error = system_error("writing a temporary file");
      close(fd);
      unlink(path.c_str());
      return std::unexpected(std::move(error));
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return path;
}

// Blocks until the child ends and reaps it, so the pid must not be waited for again afterwards.
std::string describe_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "it ended";
  if (WIFEXITED(status)) return "it exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was killed by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

}  // namespace

std::expected<std::unique_ptr<SerdePeer>, std::string> SerdePeer::start(const std::string& program,
                                                                        std::string_view text) {
  // A peer that dies must come back as an error from ask(), not end this program on its pipe.
  std::signal(SIGPIPE, SIG_IGN);
  const auto document = temporary_file(text);
  if (!document) return std::unexpected(document.error());
  // Ours to the peer's stdin, and its stdout back; both ends close in the peer at exec, and
  // dup2 leaves its copies open.
  int to[2];
  int from[2];
  if (pipe2(to, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe2"));
  if (pipe2(from, O_CLOEXEC) != 0) {
    close(to[0]);
    close(to[1]);
    return std::unexpected(system_error("pipe2"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
  std::string serve = "--serve";
  std::string path = *document;
  char* argv[] = {const_cast<char*>(program.c_str()), serve.data(), path.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence strerror(spawned) below
  // rather than system_error.
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies of these ends. Were from[1] left open here, reading would never
  // reach end of file after the peer dies, and ask() would hang.
  close(to[0]);
  close(from[1]);
  if (spawned != 0) {
    close(to[1]);
    close(from[0]);
    unlink(path.c_str());
    return std::unexpected("cannot start " + program + ": " + std::strerror(spawned));
  }
  // From here the two streams own the remaining pipe ends, and the destructor closes them on each
  // return below.
  std::unique_ptr<SerdePeer> peer(new SerdePeer(pid, fdopen(to[1], "w"), fdopen(from[0], "r")));
  // Once it has said it read the text, the file has served.
  auto ready = peer->ask("");
  // Removed before the answer is checked, so a failed start leaves no file behind either.
  unlink(path.c_str());
  if (!ready) return std::unexpected(ready.error());
  if (!ready->starts_with("ready ")) {
    return std::unexpected(program + " said \"" + *ready + "\" instead of being ready");
  }
  return peer;
}

// The pipes close before the wait: a peer blocked reading its stdin sees end of input and can
// finish, where waiting first could block forever.
SerdePeer::~SerdePeer() {
  std::fclose(to_);
  std::fclose(from_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

// Sends `command` (none: only reads) and gives the line answered, without its line end.
std::expected<std::string, std::string> SerdePeer::ask(std::string_view command) {
  if (!command.empty()) {
    // The flush matters: a command left in the stdio buffer would keep both sides waiting for each
    // other.
    const bool sent = std::fwrite(command.data(), 1, command.size(), to_) == command.size() &&
                      std::fputc('\n', to_) != EOF && std::fflush(to_) == 0;
    if (!sent) return std::unexpected(system_error("writing to veltrun_serde_peer"));
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  const ssize_t length = getline(&line, &capacity, from_);
  if (length <= 0) {
    // getline may allocate its buffer even when it fails, so it is freed on this path as well.
    std::free(line);
    const std::string how = describe_exit(pid_);
    // describe_exit has already reaped the child; zero keeps the destructor from waiting for it
    // again.
    pid_ = 0;
    return std::unexpected("veltrun_serde_peer stopped answering: " + how);
  }
  std::string answer(line, static_cast<std::size_t>(length));
  std::free(line);
  if (answer.ends_with('\n')) answer.pop_back();
  return answer;
}

// The answer must start with a nanosecond count followed by a space; what comes after is ignored.
// "1500000 7" gives 0.0015 seconds, while a bare "1500000" is refused.
std::expected<double, std::string> SerdePeer::time(std::string_view kind) {
  const auto answer = ask(kind);
  if (!answer) return std::unexpected(answer.error());
  std::uint64_t nanoseconds = 0;
  const char* end = answer->data() + answer->size();
  const auto [next, error] = std::from_chars(answer->data(), end, nanoseconds);
  if (error != std::errc{} || next == end || *next != ' ') {
    return std::unexpected("veltrun_serde_peer answered \"" + *answer + "\" to " +
                           std::string(kind));
  }
  return static_cast<double>(nanoseconds) * 1e-9;
}

std::expected<std::string, std::string> SerdePeer::written() {
  const auto path = temporary_file("");
  if (!path) return std::unexpected(path.error());
  const auto answer = ask("save " + *path);
  // The file is read and removed before the answer is looked at, so it goes away whether or not
  // the peer succeeded.
  std::ostringstream text;
  text << std::ifstream(*path, std::ios::binary).rdbuf();
  unlink(path->c_str());
  if (!answer) return std::unexpected(answer.error());
  if (*answer != "ok") return std::unexpected("veltrun_serde_peer answered \"" + *answer + "\"");
  return std::move(text).str();
}

}  // namespace veltrun::bench
