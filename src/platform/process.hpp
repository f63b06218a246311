#pragma once
// Child processes with piped standard output and error.
//
//   auto spawned = spawn_process("/usr/bin/frpc", {"-c", "/run/user/1000/veltrun-configs/a.ini"});
//   if (!spawned) return "启动 frpc 失败: " + spawned.error();
//   std::thread([r = std::move(spawned->stdout_reader)]() mutable { ... r.read(buf) ... });
//   ...
//   (void)spawned->child.terminate();   // SIGKILL / TerminateProcess(exit code 1)
//   (void)spawned->child.wait();        // the exit is recorded and the process reaped
//
// The child runs the program with exactly the given arguments (no shell), inherits standard
// input, the working directory and the environment, and gets no other descriptor or handle
// of ours. On Windows it is created without a console window (CREATE_NO_WINDOW).
//
// No child outlives the program, however the program ends (a crash or SIGKILL included):
// POSIX: the child gets PR_SET_PDEATHSIG(SIGKILL), set before exec from a thread that lives
// as long as the program, whichever thread calls spawn_process; Windows: every child is in a
// job object that kills its processes when the program's handle to it closes.
//
// Each child leads a group of its own (POSIX: a process group; Windows: its own job), and
// terminate() ends that whole group, so what the child started itself ends with it, also
// when the child has exited and left it running. On Windows the platform layer closes a
// child's job once the child's exit is recorded, so what it left running ends then already;
// on POSIX an exited child stays unreaped (a zombie that keeps its group's id ours) until
// terminate() or the release of its handle, and what it left runs until then.
//
// Releasing a ChildProcess never terminates the process or its group. Every child is reaped
// by the platform layer once it has ended and either terminate() was called or its handle
// released, whether or not anybody waits for it, and neither the process nor its group is
// signalled after it was reaped (so a reused process id is never hit).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace veltrun {

using ProcessId = std::int64_t;

// How a child ended. On POSIX exactly one of the two is set; on Windows always `code`
// (a terminated process has exit code 1).
struct ExitStatus {
  std::optional<int> code;    // the exit code of a process that exited
  std::optional<int> signal;  // POSIX: the signal that ended it

  bool success() const { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The owned read end of a pipe. One thread at a time may read it; closing (or destroying)
// the reader closes the descriptor/handle.
class PipeReader {
 public:
  PipeReader() = default;
  // Takes ownership of a native descriptor (POSIX fd, or a Windows HANDLE cast to intptr_t).
  explicit PipeReader(std::intptr_t native) : native_(native) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  bool is_open() const { return native_ != invalid; }

  // Blocks until at least one byte is available, the writer side is closed (0 = end of
  // file) or the read fails (the os error text).
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

  void close();

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t native_ = invalid;
};

// A handle on a started child. Move-only; the calls are safe from several threads at once.
class ChildProcess {
 public:
  struct State;  // per platform

  ChildProcess() = default;
  explicit ChildProcess(std::shared_ptr<State> state);
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { release(); }  // releases the handle only; the process keeps running

  bool valid() const { return state_ != nullptr; }

  // The operating system's id of the process, for diagnostics and tests.
  ProcessId id() const;

  // Asks the system to end the process and its group at once (POSIX: SIGKILL to the process
  // group; Windows: TerminateProcess, then TerminateJobObject, both with exit code 1). A
  // process that has already ended counts as success (on Windows also when TerminateProcess
  // refuses with ERROR_ACCESS_DENIED and the process turns out to have ended). POSIX: the
  // group is signalled also then, once; Windows: its job has already ended it.
  std::expected<void, std::string> terminate();

  // Blocks until the process has ended and its exit is recorded; after a terminate() that
  // succeeded it has also been reaped. Every further wait returns the same status at once.
  std::expected<ExitStatus, std::string> wait();

  // The status when the process has ended, none while it runs; never blocks.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();

 private:
  void release() noexcept;  // lets go of the state (POSIX: lets the ended child be reaped)

  std::shared_ptr<State> state_;
};

struct SpawnedProcess {
  ChildProcess child;
  PipeReader stdout_reader;
  PipeReader stderr_reader;
};

// Starts `program` with argv[0] = program and then `args` as they are (UTF-8 on Windows).
// A path with a directory part is taken as given (a relative one against the current
// directory); a bare file name is looked for on the search path, and "program not found"
// when it is on none of it (Windows: only the directories of PATH, and a name without an
// extension gets ".exe"). Any other failure to start, including a failure of the program's
// image to load (missing, not executable, a directory), is the os error text, e.g. "No such
// file or directory (os error 2)"; no child is left behind then.
std::expected<SpawnedProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args);

}  // namespace veltrun
