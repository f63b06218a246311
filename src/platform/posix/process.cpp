// Children are started as posix_spawn starts them: a clone that shares our memory and runs
// on a stack of its own until its exec, while the thread that made it waits. A fork would
// copy the page tables of a program that holds a web engine, and every page the program
// wrote afterwards would fault once: at each tunnel start the event loop stalled for up to
// 20 ms. The clone happens on the spawner thread (see spawner_thread.hpp), and the child,
// before exec, puts itself in a process group of its own and asks for SIGKILL when that
// thread (and so the program) ends. A failed exec (missing file, no permission, bad image)
// reports its error through a close-on-exec pipe, so the caller never sees a child that
// merely exits 127.
//
// Each child has a watcher thread that waits for its end with WNOWAIT and records the exit
// under the state's mutex. The child is reaped only once its group has been ended (by
// terminate()) or nobody can end it any more (the handle was released): until then the
// unreaped leader keeps its pid, and with it the group's id, from being reused. So
// terminate() can signal the group for as long as the child is unreaped, also after the
// child itself has exited and left what it forked running with our pipes, and the signal
// hits the child, its zombie or what it forked, but never processes that later got the same
// number. An exited child waits as a zombie for that: one per handle at most.
#include "platform/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/spawner_thread.hpp"

namespace veltrun {

struct ChildProcess::State {
  explicit State(pid_t child) : pid(child) {}

  const pid_t pid;
  std::mutex mutex;
  std::condition_variable exit_recorded;
  bool exited = false;       // `status` or `wait_error` is set
  bool reaped = false;       // from here on the pid may be reused: never signal it again
  bool group_ended = false;  // terminate() has signalled the group
  bool released = false;     // the handle is gone, so nobody will end the group any more
  ExitStatus status;
  std::string wait_error;  // set when the exit could not be observed
};

namespace {

using posix::UniqueFd;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Keeps a descriptor clear of 0..2: should our own standard streams be closed, a new pipe
// could otherwise land on the very number the child's stream is to be moved to.
std::expected<UniqueFd, std::string> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return std::unexpected(last_os_error_text());
  return UniqueFd(moved);
}

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error_text());
  UniqueFd raw_read(fds[0]);
  UniqueFd raw_write(fds[1]);
  auto read_end = above_standard_streams(std::move(raw_read));
  if (!read_end) return std::unexpected(read_end.error());
  auto write_end = above_standard_streams(std::move(raw_write));
  if (!write_end) return std::unexpected(write_end.error());
  return Pipe{std::move(*read_end), std::move(*write_end)};
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

ExitStatus status_from(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

// Called with the state's mutex held, once the child has exited.
void reap(ChildProcess::State& state) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state.pid), &info, WEXITED) != 0 && errno == EINTR) {
  }
  state.reaped = true;
}

void watch_child(const std::shared_ptr<ChildProcess::State>& state) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  const int wait_errno = result == 0 ? 0 : errno;

  std::lock_guard lock(state->mutex);
  if (wait_errno != 0) {
    // Somebody else reaped it (SIGCHLD ignored, a stray waitpid(-1)); nothing left to do.
    state->wait_error = os_error_text(wait_errno);
    state->reaped = true;
  } else {
    state->status = status_from(info);
    if (state->group_ended || state->released) reap(*state);
  }
  state->exited = true;
  state->exit_recorded.notify_all();
}

// Used only when no watcher thread could be started for a child that already runs.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Everything the child needs between clone and exec, prepared beforehand: it runs in our
// memory, beside our other threads, so from the clone on it may only make async-signal-safe
// calls and write nothing but its own stack.
struct ChildPlan {
  std::vector<std::string> images;  // the paths to try, in order
  std::vector<char*> image_pointers;
  std::vector<char*> argv;
  pid_t parent = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;   // the write end of the exec-error pipe
  int highest_fd = -1;  // for systems without close_range
};

// A bare file name is looked for on the search path, as a shell or CreateProcess would (an
// empty entry is the current directory); anything with a separator is a path as given.
bool is_bare_name(const std::string& program) {
  return !program.empty() && program.find('/') == std::string::npos;
}

std::vector<std::string> images_for(const std::string& program) {
  if (!is_bare_name(program)) return {program};
  const char* search = std::getenv("PATH");
  const std::string path = search != nullptr ? search : "/bin:/usr/bin";
  std::vector<std::string> images;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    images.push_back(dir.empty() ? program : dir + "/" + program);
    if (end == path.size()) return images;
    start = end + 1;
  }
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Descriptors above the standard streams close at exec, also those another thread of ours
// opened without O_CLOEXEC.
void close_others_at_exec(int highest_fd) {
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = STDERR_FILENO + 1; fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The child starts with no blocked signals, no handler of ours and SIGPIPE at its default,
// whatever this program ignores for its own sockets. Handlers go before the mask opens, so a
// signal that arrives now takes its default action rather than running our code.
void reset_signals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_IGN || sig == SIGPIPE) ::sigaction(sig, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void become_child(const ChildPlan& plan) {
  // A group of its own, so that terminate() also ends whatever it forks.
  if (::setpgid(0, 0) != 0) report_and_exit(plan.report_fd, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(plan.report_fd, errno);
  // The program died before that took hold: nothing would ever end this child.
  if (::getppid() != plan.parent) ::_exit(127);
  if (::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 || ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
    report_and_exit(plan.report_fd, errno);
  }
  close_others_at_exec(plan.highest_fd);
  reset_signals();

  // The search of posix_spawnp: a denied candidate is remembered and the search goes on,
  // a missing one is skipped, any other failure ends it.
  int error = ENOENT;
  bool denied = false;
  for (char* image : plan.image_pointers) {
    ::execve(image, plan.argv.data(), environ);
    error = errno;
    switch (error) {
      case EACCES:
        denied = true;
        continue;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        continue;
      default:
        report_and_exit(plan.report_fd, error);
    }
  }
  report_and_exit(plan.report_fd, denied ? EACCES : error);
}

int highest_possible_fd() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65535;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1;
}

// Reads what the child reported before its exec: 0 when the exec succeeded.
int exec_error_of(int report_read_fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report_read_fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

void ChildProcess::release() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    if (state_->exited && !state_->reaped) reap(*state_);
  }
  state_.reset();
}

ProcessId ChildProcess::id() const { return state_ ? state_->pid : -1; }

std::expected<void, std::string> ChildProcess::terminate() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::lock_guard lock(state_->mutex);
  if (state_->reaped) return {};
  // Not reaped, so the group is still this child's (the leader or its zombie, with whatever
  // it forked), whether or not the leader has exited.
  if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(last_os_error_text());
  }
  state_->group_ended = true;
  if (state_->exited) reap(*state_);
  return {};
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::unique_lock lock(state_->mutex);
  state_->exit_recorded.wait(lock, [&] { return state_->exited; });
  if (!state_->wait_error.empty()) return std::unexpected(state_->wait_error);
  return state_->status;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::lock_guard lock(state_->mutex);
  if (!state_->exited) return std::optional<ExitStatus>{};
  if (!state_->wait_error.empty()) return std::unexpected(state_->wait_error);
  return std::optional<ExitStatus>{state_->status};
}

std::expected<SpawnedProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args) {
  const std::string& image = program.native();
  if (holds_nul(image)) return std::unexpected(os_error_text(EINVAL));
  for (const auto& arg : args) {
    if (holds_nul(arg)) return std::unexpected(os_error_text(EINVAL));
  }

  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());

  ChildPlan plan;
  plan.images = images_for(image);
  for (auto& candidate : plan.images) plan.image_pointers.push_back(candidate.data());
  // execve takes char* const[] but does not write through it.
  plan.argv.reserve(args.size() + 2);
  plan.argv.push_back(const_cast<char*>(image.c_str()));
  for (const auto& arg : args) plan.argv.push_back(const_cast<char*>(arg.c_str()));
  plan.argv.push_back(nullptr);
  plan.parent = ::getpid();
  plan.stdout_fd = out->write_end.get();
  plan.stderr_fd = err->write_end.get();
  plan.report_fd = report->write_end.get();
  plan.highest_fd = highest_possible_fd();

  // The child's stack until its exec; the spawner thread waits for that, so it can go after.
  constexpr std::size_t kChildStack = 256 * 1024;
  std::vector<std::byte> child_stack(kChildStack);
  pid_t pid = -1;
  int clone_error = 0;
  auto cloned = posix::run_on_spawner_thread([&] {
    pid = ::clone(
        [](void* child_plan) -> int { become_child(*static_cast<const ChildPlan*>(child_plan)); },
        child_stack.data() + child_stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) clone_error = errno;
  });
  if (!cloned) return std::unexpected(cloned.error());
  if (pid < 0) return std::unexpected(os_error_text(clone_error));

  // Only the child keeps the write ends, so its exit is our end of file, and its exec the end
  // of the report.
  out->write_end.reset();
  err->write_end.reset();
  report->write_end.reset();
  if (const int exec_error = exec_error_of(report->read_end.get()); exec_error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (exec_error == ENOENT && is_bare_name(image)) {
      return std::unexpected(std::string("program not found"));
    }
    return std::unexpected(os_error_text(exec_error));
  }

  auto state = std::make_shared<ChildProcess::State>(pid);
  try {
    std::thread(watch_child, state).detach();
  } catch (const std::system_error& e) {
    kill_and_reap(pid);
    return std::unexpected(os_error_text(e.code().value()));
  }

  return SpawnedProcess{ChildProcess(std::move(state)), PipeReader(out->read_end.release()),
                        PipeReader(err->read_end.release())};
}

}  // namespace veltrun
