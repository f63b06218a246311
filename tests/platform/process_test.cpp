// The process contract on every system; the cases that only POSIX has are marked, and the
// Windows-only ones live in win32/process_test.cpp.
#include "platform/process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "support/child_output.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/proc_state.hpp"
#endif

namespace veltrun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both paths are macros that the build has to define; the tests don't search for the programs.
const fs::path probe = VELTRUN_PROBE;
const fs::path spawn_helper = VELTRUN_SPAWN_HELPER;

using testing::read_all;

// Throws because fatal GoogleTest checks work only in functions that return void. The exception
// still fails just the test that called it.
SpawnedProcess spawn_probe(const std::vector<std::string>& args) {
  auto spawned = spawn_process(probe, args);
  if (!spawned) throw std::runtime_error("spawn failed: " + spawned.error());
  return std::move(*spawned);
}

// Runs the probe to its end and gives its standard output.
std::string probe_output(const std::vector<std::string>& args) {
  // Output is read to its end before the wait. The other way round, a child with more output than
  // the pipe holds would block on its write while we wait for it. Standard error isn't read, so
  // this suits modes that write little there.
  auto spawned = spawn_probe(args);
  std::string out = read_all(spawned.stdout_reader);
  auto status = spawned.child.wait();
  EXPECT_TRUE(status && status->success()) << (status ? "" : status.error());
  return out;
}

// try_wait has two layers: the outer one says whether the call worked, the inner one is empty
// while the child runs. A failed call is recorded here and then also comes out as empty.
std::optional<ExitStatus> polled(ChildProcess& child) {
  auto status = child.try_wait();
  EXPECT_TRUE(status) << status.error();
  return status ? *status : std::nullopt;
}

// The first line a probe or the spawn helper writes: the pid it reports.
long read_pid_line(PipeReader& reader) {
  std::string line;
  // Reads a byte at a time so that nothing after the newline is taken; the tests go on to read the
  // rest of the same pipe.
  std::array<char, 1> byte;
  while (reader.read(byte).value_or(0) == 1 && byte[0] != '\n') line += byte[0];
  // Gives -1 when the pipe ended without a line, which the callers' check for a number above 0
  // turns into a failure.
  return line.empty() ? -1 : std::stol(line);
}

#ifdef _WIN32
// What wait() reports after terminate(). Windows has no signals, so a killed child shows exit code
// 1 there; on POSIX the code is empty and the signal is set.
const ExitStatus killed{.code = 1, .signal = std::nullopt};

bool process_running(ProcessId pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // A process handle becomes signalled when the process ends, so a wait of zero length that times
  // out means it is still running. Opening it is not proof enough, as an ended process can be
  // opened while somebody holds a handle to it.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Clean-up for a failed test, so that a process which should have ended doesn't linger. One that
// is already gone is no error.
void end_leftover(ProcessId pid) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  TerminateProcess(process, 9);
  CloseHandle(process);
}
#else
const ExitStatus killed{.code = std::nullopt, .signal = SIGKILL};

// Neither gone nor a zombie: whoever reaps an orphan, a dead one no longer counts.
bool process_running(ProcessId pid) {
  const char state = testing::proc_state_letter(pid);
  return state != '?' && state != 'Z';
}

void end_leftover(ProcessId pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

// Still our unreaped child (running or a zombie)? Looks without reaping it.
bool unreaped_child(ProcessId pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be collected by the platform layer. Once that has happened waitid
  // fails with ECHILD, and the answer becomes false.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}
#endif

// Polls for a condition that the platform layer brings about on its own thread.
template <class Condition>
bool eventually(Condition condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    if (condition()) return true;
  }
  // Looks once more after the deadline, since the condition may have come true during the last
  // sleep.
  return condition();
}

class ScratchDir : public ::testing::Test {
 protected:
  testing::TempDir scratch;
  // Must stay below scratch: members are initialised in the order they are declared, and this one
  // reads the other.
  const fs::path dir = scratch.path();
};

TEST(Spawn, ArgumentsArriveExactly) {
  // Windows passes one command line that the child splits again, and there backslashes are special
  // only before a quote. In "two before" the two must be doubled and the quote needs one more,
  // five in all. Trailing backslashes need doubling as well if a closing quote follows. POSIX
  // hands the list over as it is.
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         "  edges  ",
                                         "\"double\" and 'single'",
                                         "back\\slash\\",
                                         "\"",
                                         "quote\\\"inside",
                                         "\"\"",
                                         "two before\\\\\"a quote",
                                         "ends in\\\\",
                                         "\\\\server\\share\\",
                                         "C:\\Program Files\\frpc.exe",
                                         "$HOME `cmd` ;|&*?",
                                         "中文 ünïcödé 🚀",
                                         "tab\tnew\nline",
                                         "-c"};
  // A NUL follows each argument because no argument can contain one. Empty arguments and those
  // with newlines thus stay distinct in the output.
  std::string expected;
  for (const auto& arg : args) expected.append(arg).push_back('\0');

#ifdef _WIN32
  // The C runtime's split and the shell's must agree: frpc is not built with our runtime.
  const auto modes = {"args", "args-shell"};
#else
  const auto modes = {"args"};
#endif
  for (const char* mode : modes) {
    std::vector<std::string> probe_args{mode};
    probe_args.insert(probe_args.end(), args.begin(), args.end());
    EXPECT_EQ(probe_output(probe_args), expected) << mode;
  }
}

TEST(Spawn, StandardOutputAndErrorArePipedSeparately) {
  auto spawned = spawn_probe({"streams", "to stdout", "to stderr"});
  // Reading one pipe to its end and then the other works because both texts are short; a child
  // that filled the second pipe would stall.
  EXPECT_EQ(read_all(spawned.stdout_reader), "to stdout");
  EXPECT_EQ(read_all(spawned.stderr_reader), "to stderr");
  EXPECT_TRUE(spawned.child.wait()->success());
}

TEST(Spawn, InheritsEnvironmentAndWorkingDirectory) {
#ifdef _WIN32
  // The value is set in this process before the spawn. Here it is wide text with the letter as an
  // escape, and the probe is expected to give it back as UTF-8.
  SetEnvironmentVariableW(L"VELTRUN_PROBE_VALUE", L"a value with \u00FC");
#else
  ::setenv("VELTRUN_PROBE_VALUE", "a value with ü", 1);
#endif
  EXPECT_EQ(probe_output({"env", "VELTRUN_PROBE_VALUE"}), "a value with ü");
#ifdef _WIN32
  SetEnvironmentVariableW(L"VELTRUN_PROBE_VALUE", nullptr);
#else
  ::unsetenv("VELTRUN_PROBE_VALUE");
#endif
  EXPECT_EQ(probe_output({"env", "VELTRUN_PROBE_VALUE"}), "<unset>");

  const fs::path before = fs::current_path();
  const fs::path root = before.root_path();
  fs::current_path(root);
  const std::string cwd = probe_output({"cwd"});
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked.
  fs::current_path(before);
  EXPECT_EQ(cwd, root.string());
}

#ifndef _WIN32

TEST(Spawn, InheritsStandardInput) {
  int feed[2];
  // Close-on-exec keeps the write end out of the child. Holding a copy of it, the child would
  // never see the end of its own input.
  ASSERT_EQ(::pipe2(feed, O_CLOEXEC), 0);
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  // The copy made by dup2 does not carry the close-on-exec flag, so the pipe stays open as the
  // child's standard input.
  ASSERT_EQ(::dup2(feed[0], STDIN_FILENO), STDIN_FILENO);
  ::close(feed[0]);

  // The child has its own copy of the descriptor once this returns, so the test's standard input
  // can be restored before anything is fed.
  auto spawned = spawn_probe({"stdin"});
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  // The text is 17 bytes long and fits the pipe, so the write doesn't wait for the child. Closing
  // this end afterwards is what ends the probe's read loop.
  ASSERT_EQ(::write(feed[1], "fed through stdin", 17), 17);
  ::close(feed[1]);

  EXPECT_EQ(read_all(spawned.stdout_reader), "fed through stdin");
  EXPECT_TRUE(spawned.child.wait()->success());
}

TEST(Spawn, NoOtherDescriptorReachesTheChild) {
  // Descriptors opened without O_CLOEXEC, as careless code elsewhere in the program might.
  const int plain_file = ::open("/dev/null", O_RDONLY);
  int plain_pipe[2];
  ASSERT_GE(plain_file, 0);
  // Plain pipe() and open() leave the descriptors inheritable, so the spawn itself has to keep
  // them from the child.
  ASSERT_EQ(::pipe(plain_pipe), 0);

  std::istringstream listed(probe_output({"fds"}));
  ::close(plain_file);
  ::close(plain_pipe[0]);
  ::close(plain_pipe[1]);

  std::vector<int> fds;
  for (int fd; listed >> fd;) fds.push_back(fd);
  // Output and error must be there, or an empty list would pass the check below. Descriptor 0 is
  // not required, since the test run may have no standard input.
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), 1) != fds.end());
  EXPECT_TRUE(std::find(fds.begin(), fds.end(), 2) != fds.end());
  for (int fd : fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " leaked into the child";
}

TEST(Spawn, ChildStartsWithDefaultSignalState) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A blocked signal and an ignored one both survive exec, so the spawn has to reset them. The
  // mask belongs to this thread alone, the SIGPIPE setting to the whole process; both are restored
  // before the check.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous), 0);
  auto* const old_pipe_handler = ::signal(SIGPIPE, SIG_IGN);

  const std::string report = probe_output({"signals"});
  ::signal(SIGPIPE, old_pipe_handler);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(report, "mask=0 sigpipe=default");
}

TEST_F(ScratchDir, FailuresToStartAreOsErrorTexts) {
  const fs::path not_executable = dir / "plain.txt";
  std::ofstream(not_executable) << "just text\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path bad_image = dir / "garbage";
  // The temporary stream closes at the end of the statement. That matters because Linux refuses to
  // run a file still open for writing, with a different error from the one expected here.
  std::ofstream(bad_image) << "\x01\x02 not a program";
  fs::permissions(bad_image, fs::perms::owner_all);

  const struct {
    const char* what;
    // These are full paths, so no search takes place and the system's error is passed on; a bare
    // name that isn't found gets a text of its own further down.
    fs::path program;
    int error;
  } cases[] = {
      {"missing file", dir / "no-such-frpc", ENOENT},
      {"missing parent", dir / "no-dir" / "frpc", ENOENT},
      {"a directory", dir, EACCES},
      {"not executable", not_executable, EACCES},
      {"not a program image", bad_image, ENOEXEC},
  };
  for (const auto& c : cases) {
    auto spawned = spawn_process(c.program, {"-c", "x.ini"});
    // The failure has to come from spawn_process itself, not from a child that starts and then
    // exits with an error code.
    ASSERT_FALSE(spawned.has_value()) << c.what;
    EXPECT_EQ(spawned.error(), os_error_text(c.error)) << c.what;
  }
  EXPECT_EQ(spawn_process("", {}).error(), os_error_text(ENOENT));
  EXPECT_EQ(spawn_process("no-such-frpc-anywhere", {}).error(), "program not found");
  // The literal has 10 bytes with the NUL in the middle. Arguments reach a program as C strings,
  // so it would arrive as "nul"; it is refused instead of being cut.
  EXPECT_EQ(spawn_process(probe, {"args", std::string("nul\0inside", 10)}).error(),
            os_error_text(EINVAL));
}

TEST(Spawn, ABareNameIsLookedForOnTheSearchPath) {
  // The name has no slash, which is what sends it to the search path. The exit code shows that the
  // program ran and got its arguments.
  auto spawned = spawn_process("sh", {"-c", "exit 7"});
  ASSERT_TRUE(spawned.has_value()) << spawned.error();
  auto status = spawned->child.wait();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->code, 7);
}
#endif

TEST(Wait, ReturnsTheExitStatusAndRepeatsIt) {
  // 255 is the largest value a POSIX exit status carries through wait, as just eight bits are
  // kept.
  for (int code : {0, 1, 7, 255}) {
    [[maybe_unused]] ProcessId pid = -1;  // checked on POSIX only
    {
      // The inner block destroys the handle at its end, so the check after it sees what remains
      // once nobody owns the child; the pid is saved outside for that.
      auto spawned = spawn_probe({"exit", std::to_string(code)});
      pid = spawned.child.id();
      auto first = spawned.child.wait();
      ASSERT_TRUE(first) << first.error();
      EXPECT_EQ(first->code, code);
      EXPECT_FALSE(first->signal);
      // The system gives out the status of a child once, so the handle has to remember it for
      // later calls, try_wait included.
      EXPECT_EQ(spawned.child.wait(), first);
      EXPECT_EQ(polled(spawned.child), first.value());
    }
#ifndef _WIN32
    EXPECT_FALSE(unreaped_child(pid)) << "left as a zombie after its handle was released";
#endif
  }
}

TEST(Terminate, KillsARunningChild) {
  auto spawned = spawn_probe({"sleep", "30000"});
  // Shows that the child is still running, so the kill below is what ends it and not an early
  // exit.
  EXPECT_EQ(polled(spawned.child), std::nullopt);
  ASSERT_TRUE(spawned.child.terminate());
  auto status = spawned.child.wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, killed);
  EXPECT_FALSE(status->success());
  EXPECT_EQ(read_all(spawned.stdout_reader), "");  // the pipe ends with the child
  EXPECT_TRUE(spawned.child.terminate()) << "a second terminate finds it ended";
#ifndef _WIN32
  EXPECT_FALSE(unreaped_child(spawned.child.id()));
#endif
}

TEST(Terminate, EndsWhatTheChildForkedToo) {
  auto spawned = spawn_probe({"fork"});
  // Waiting for this line makes sure that the fork has happened; an earlier terminate could end
  // the child before there was anything else to kill.
  const long grandchild = read_pid_line(spawned.stdout_reader);
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(spawned.child.terminate());
  EXPECT_EQ(spawned.child.wait(), killed);
  // The wait covers the direct child alone. The other process is not ours to reap and may take a
  // moment to vanish, hence the polling.
  EXPECT_TRUE(eventually([&] { return !process_running(grandchild); }))
      << "what the child forked lives on and holds its pipes";
  // The pipe ends only when its last writer is gone, so a survivor would hold this read until its
  // sleep of 30 s is over.
  EXPECT_EQ(read_all(spawned.stdout_reader), "");
  if (process_running(grandchild)) end_leftover(grandchild);
}

// A child that exits and leaves what it forked holding its pipes: that is what keeps a
// tunnel open, so terminate() must still reach it.
TEST(Terminate, EndsWhatAnExitedChildLeftRunning) {
  auto spawned = spawn_probe({"fork", "exit"});
  const long grandchild = read_pid_line(spawned.stdout_reader);
  ASSERT_GT(grandchild, 0);
  // This collects the direct child, so its pid alone no longer leads to the one it forked. On
  // POSIX terminate() must still be able to signal the group after a completed wait.
  const auto exited = spawned.child.wait();
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->code, 0);
#ifndef _WIN32
  // Windows' job already ends it with the child's exit.
  EXPECT_TRUE(process_running(grandchild)) << "releasing or waiting never ends the group";
#endif
  ASSERT_TRUE(spawned.child.terminate());
  EXPECT_TRUE(eventually([&] { return !process_running(grandchild); }))
      << "what the exited child forked lives on and holds its pipes";
  // Comes before the read here: a survivor still holds the pipe and would stall it.
  if (process_running(grandchild)) end_leftover(grandchild);
  EXPECT_EQ(read_all(spawned.stdout_reader), "");
#ifndef _WIN32
  EXPECT_FALSE(unreaped_child(spawned.child.id()));
#endif
}

TEST(Terminate, ChildThatAlreadyEndedCountsAsSuccess) {
  // Waited for first ...
  auto waited = spawn_probe({"exit", "3"});
  EXPECT_EQ(waited.child.wait()->code, 3);
  EXPECT_TRUE(waited.child.terminate());

  // ... or ended and unwaited: its pipes closed, so it is a zombie or already reaped.
  auto unwaited = spawn_probe({"exit", "4"});
  EXPECT_EQ(read_all(unwaited.stdout_reader), "");
  // Calling this on an ended child must neither fail nor replace its exit code with that of a
  // kill.
  EXPECT_TRUE(unwaited.child.terminate());
  EXPECT_EQ(unwaited.child.wait()->code, 4) << "the exit came first and stays recorded";
}

#ifndef _WIN32
// A program killed with SIGKILL (or crashing) runs no clean-up: its children must end anyway,
// also when the thread that asked for them is long gone.
TEST(ProgramDeath, EndsEveryChildItStarted) {
  // The helper starts the probe through a thread that then ends, and reports the probe's pid.
  // Linux ties a parent-death signal to the thread that created the child, so asking for one in a
  // short-lived thread would kill the probe too early.
  auto helper = spawn_process(spawn_helper, {probe.string(), "sleep", "30000"});
  ASSERT_TRUE(helper) << helper.error();
  const long child = read_pid_line(helper->stdout_reader);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(100ms);  // a death signal tied to the ended thread would be here
  EXPECT_TRUE(process_running(child)) << "the end of the spawning thread ended the child";

  ASSERT_TRUE(helper->child.terminate());
  // Confirms that the helper died by SIGKILL and had no chance to end the probe itself.
  EXPECT_EQ(helper->child.wait()->signal, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !process_running(child); })) << "it outlived its program";
  if (process_running(child)) end_leftover(child);
}
#endif

TEST(Release, LeavesTheChildRunningAndItIsReapedAfterItEnds) {
  // This mode writes until a write fails, so it shows that it is alive and can be ended later just
  // by closing the reader.
  auto spawned = spawn_probe({"drip"});
  // Taken before the move, as the handle is gone after the next block while the pid is still
  // needed.
  const ProcessId pid = spawned.child.id();
  ASSERT_GT(pid, 0);
  { ChildProcess released = std::move(spawned.child); }

  std::array<char, 1> byte;
  EXPECT_EQ(spawned.stdout_reader.read(byte), 1u) << "the child still writes after the release";
#ifdef _WIN32
  EXPECT_TRUE(process_running(pid));
  spawned.stdout_reader.close();  // its next write fails and it ends by itself
  EXPECT_TRUE(eventually([&] { return !process_running(pid); }));
#else
  EXPECT_NE(testing::proc_state_letter(pid), 'Z');
  // True for a child that is running and still ours. Together with the check above, it shows that
  // the release neither killed nor collected it.
  EXPECT_TRUE(unreaped_child(pid));

  spawned.stdout_reader.close();  // its next write fails (SIGPIPE) and it ends by itself
  // No handle is left to wait through, so the platform layer has to collect the child without
  // being asked.
  EXPECT_TRUE(eventually([&] { return !unreaped_child(pid); })) << "left as a zombie";
#endif
}

TEST(Concurrency, ManySpawnsKillsAndWaitsFromSeveralThreads) {
  constexpr int threads = 8;
  constexpr int rounds = 12;
#ifdef _WIN32
  // Taken while the child's own handle is still open, so each names that child: a number freed
  // by an ended child may go to another program's process meanwhile (tests run side by side).
  std::vector<HANDLE> children(threads * rounds, nullptr);
#else
  // One slot for each of the 8 * 12 = 96 children. Threads write to different elements of a vector
  // that doesn't grow, so no lock is needed.
  std::vector<ProcessId> pids(threads * rounds);
#endif
  std::mutex failures_lock;
  std::vector<std::string> failures;  // what went wrong, for the log
  // Workers report through this and carry on, so one failure doesn't hide later ones; the main
  // thread checks the list after the joins.
  const auto fail = [&](std::string what) {
    const std::lock_guard lock(failures_lock);
    failures.push_back(std::move(what));
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        // Spreads the three kinds evenly and shifts them from thread to thread, so that different
        // operations overlap. Thread 2 in round 5 gets 7 % 3 = 1: it waits and expects exit code
        // 5.
        const int kind = (t + r) % 3;
        auto spawned =
            spawn_process(probe, kind == 0 ? std::vector<std::string>{"sleep", "30000"}
                                           : std::vector<std::string>{"exit", std::to_string(r)});
        if (!spawned) {
          fail("spawn: " + spawned.error());
          continue;
        }
        // Thread 2 in round 5 uses slot 2 * 12 + 5 = 29, which no other pair of thread and round
        // gives.
        const auto slot = static_cast<std::size_t>(t * rounds + r);
#ifdef _WIN32
        children[slot] = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(spawned->child.id()));
        if (children[slot] == nullptr) fail("open: " + last_os_error_text());
#else
        pids[slot] = spawned->child.id();
#endif
        if (kind == 0) {
          // Terminate on one thread while another is already waiting.
          std::thread waiter([&] {
            auto status = spawned->child.wait();
            if (!status)
              fail("wait after terminate: " + status.error());
            else if (*status != killed)
              fail("terminated child's code " + std::to_string(status->code.value_or(-1)));
          });
          // Must get through while the other thread is inside wait(). If a wait kept it out, the
          // child would sleep its full 30 s and end with code 0 instead of being killed.
          if (auto ended = spawned->child.terminate(); !ended) fail("terminate: " + ended.error());
          // The waiter uses the child by reference, so it has to finish before this round's handle
          // is destroyed.
          waiter.join();
        } else if (kind == 1) {
          auto status = spawned->child.wait();
          if (!status)
            fail("wait: " + status.error());
          else if (status->code != r)
            fail("exit code " + std::to_string(status->code.value_or(-1)));
        }
        // kind 2: released unwaited; the platform layer reaps it.
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_THAT(failures, ::testing::IsEmpty());
#ifdef _WIN32
  // Released children end by themselves; under load wine takes its time starting them.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int left_running = 0;
  for (const HANDLE child : children) {
    if (child == nullptr) continue;
    // Clamped at zero because the count is cast to an unsigned type: a remainder of -1 ms would
    // become the value that means waiting for ever.
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
    if (WaitForSingleObject(child, static_cast<DWORD>(patience.count())) != WAIT_OBJECT_0) {
      ++left_running;
    }
    CloseHandle(child);
  }
  EXPECT_EQ(left_running, 0) << "children left running";
#else
  // Covers all three kinds, including the children released without a wait, which are collected in
  // the background.
  EXPECT_TRUE(eventually([&] { return std::none_of(pids.begin(), pids.end(), unreaped_child); }))
      << "a child was left unreaped";
#endif
}

#ifndef _WIN32

TEST(PipeReaderTest, OwnsItsDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    PipeReader reader(fds[0]);
    // After the move only the new reader may close the descriptor. A second close could hit a
    // number that has meanwhile been given to something else.
    PipeReader moved = std::move(reader);
    EXPECT_FALSE(reader.is_open());
    EXPECT_TRUE(moved.is_open());
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    ::close(fds[1]);
    EXPECT_EQ(read_all(moved), "ab");
  }
  // F_GETFD fails on a number that is not open. Nothing is opened between the end of the block and
  // this call, as that could take the freed number again.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "destroying the reader closes the read end";
  PipeReader closed;
  std::array<char, 4> buffer;
  // A reader that was never given a descriptor reports an error, so it can't be mistaken for a
  // pipe that has ended.
  EXPECT_EQ(closed.read(buffer).error(), os_error_text(EBADF));
}
#endif

}  // namespace
}  // namespace veltrun
