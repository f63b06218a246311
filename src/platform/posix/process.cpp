// Children are started with posix_spawn: glibc reports a failed exec (missing file, no
// permission, bad image) as the call's own result, so the caller never sees a child that
// merely exits 127.
//
// Each child has a watcher thread that waits for its end with WNOWAIT, records the exit under
// the state's mutex and only then reaps it. terminate() signals under the same mutex and
// only while the exit is unrecorded, so it can hit the child or its zombie but never a
// process that later got the same pid. The watcher reaps every child, waited for or not.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"
#include "platform/process.hpp"

namespace veltrun {

struct ChildProcess::State {
  explicit State(pid_t child) : pid(child) {}

  const pid_t pid;
  std::mutex mutex;
  std::condition_variable reaped_changed;
  bool exited = false;  // from here on the pid may be reused: never signal it again
  bool reaped = false;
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

void watch_child(const std::shared_ptr<ChildProcess::State>& state) {
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT);
  } while (result != 0 && errno == EINTR);
  const int wait_errno = result == 0 ? 0 : errno;

  std::lock_guard lock(state->mutex);
  state->exited = true;
  if (wait_errno != 0) {
    // Somebody else reaped it (SIGCHLD ignored, a stray waitpid(-1)); nothing left to do.
    state->wait_error = os_error_text(wait_errno);
  } else {
    state->status = status_from(info);
    siginfo_t reaped{};
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &reaped, WEXITED) != 0 &&
           errno == EINTR) {
    }
  }
  state->reaped = true;
  state->reaped_changed.notify_all();
}

// Used only when no watcher thread could be started for a child that already runs.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = ::posix_spawnattr_init(&attributes_) == 0 && ok_;
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number of the first step that failed.
  int prepare(int stdout_fd, int stderr_fd) {
    if (!ok_) return ENOMEM;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO)) return e;
    // Whatever another thread of ours opens without O_CLOEXEC stays out of the child too.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return e;

    // The child starts with no blocked signals and with SIGPIPE at its default, whatever
    // this thread blocks or this program ignores for its own sockets.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return e;
    return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

ProcessId ChildProcess::id() const { return state_ ? state_->pid : -1; }

std::expected<void, std::string> ChildProcess::terminate() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::lock_guard lock(state_->mutex);
  if (state_->exited) return {};
  // Not yet recorded as exited, so not reaped: the pid is still this child (or its zombie,
  // for which kill also succeeds).
  if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::unique_lock lock(state_->mutex);
  state_->reaped_changed.wait(lock, [&] { return state_->reaped; });
  if (!state_->wait_error.empty()) return std::unexpected(state_->wait_error);
  return state_->status;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (!state_) return std::unexpected(os_error_text(ECHILD));
  std::lock_guard lock(state_->mutex);
  if (!state_->reaped) return std::optional<ExitStatus>{};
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

  SpawnSetup setup;
  if (int e = setup.prepare(out->write_end.get(), err->write_end.get())) {
    return std::unexpected(os_error_text(e));
  }

  // posix_spawn takes char* const[] but does not write through it.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(image.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // A bare file name is looked for on the search path, as a shell or CreateProcess would;
  // anything with a separator is a path as given.
  const bool bare_name = !image.empty() && image.find('/') == std::string::npos;
  pid_t pid = -1;
  const int spawn_error =
      bare_name ? ::posix_spawnp(&pid, image.c_str(), setup.actions(), setup.attributes(),
                                 argv.data(), environ)
                : ::posix_spawn(&pid, image.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ);
  if (spawn_error == ENOENT && bare_name) return std::unexpected(std::string("program not found"));
  if (spawn_error != 0) return std::unexpected(os_error_text(spawn_error));

  // Only the child keeps the write ends, so its exit is our end of file.
  out->write_end.reset();
  err->write_end.reset();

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
