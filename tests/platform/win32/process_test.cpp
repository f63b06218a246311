// What only the Windows side of the process contract has: handle inheritance, the console,
// the search for a bare name, Windows' error codes, the job that outlives no program, and the
// reading of a refused TerminateProcess.
#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/win32/pipe_read.hpp"
#include "platform/win32/terminate_refusal.hpp"
#include "support/child_output.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;

// Starts real helper programs, mostly through spawn_process, and checks what they report, their
// exit codes or the error texts. The last tests need no child: two of them hand scripted functions
// to refused_termination_error and read_pipe in place of the system calls, and keep the script in
// the globals answers, read_script and read_calls, which each case resets. Some tests change state
// of the whole process, such as PATH, the current directory, standard input or the console, so the
// tests cannot run side by side in one process.
const fs::path probe = VELTRUN_PROBE;
const fs::path spawn_helper = VELTRUN_SPAWN_HELPER;
const fs::path fake_frpc = VELTRUN_FAKE_FRPC;

using testing::read_all;

// Reads to the end of the output before waiting, since a child blocked on a full pipe would never
// exit. A failed start comes back as text, so the caller's comparison fails with the reason in it.
std::string probe_output(const std::vector<std::string>& args) {
  auto spawned = spawn_process(probe, args);
  if (!spawned) return "spawn failed: " + spawned.error();
  std::string out = read_all(spawned->stdout_reader);
  auto status = spawned->child.wait();
  EXPECT_TRUE(status && status->success()) << (status ? "" : status.error());
  return out;
}

// Sets an environment variable for the life of a test.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::array<wchar_t, 32768> old;
    const DWORD length = GetEnvironmentVariableW(name, old.data(), 32768);
    if (length > 0) old_ = std::wstring(old.data(), length);
    had_ = length > 0;
    SetEnvironmentVariableW(name, value.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  // A null value deletes the variable. name_ is a borrowed pointer, so the name must outlive this
  // object, as the literals passed here do.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(Spawn, NoOtherHandleReachesTheChild) {
  // An inheritable handle of ours, as another spawn's pipe end or careless code would leave.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto value = reinterpret_cast<std::uintptr_t>(event);
  // An inherited handle keeps its value in the child, so the number alone is enough for the probe
  // to try SetEvent on it.
  EXPECT_EQ(probe_output({"handle", std::to_string(value)}), "unreached");
  // Checks from our side too: the event starts unsignalled, and a SetEvent that got through would
  // have left it signalled, as it resets only by hand.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

// With a console window of ours, a child started without CREATE_NO_WINDOW would share it.
// Wine gives a console a window only on a display: CMake runs this case again under Xvfb.
TEST(Spawn, ChildHasNoConsoleWindow) {
  // A process can have only one console, so AllocConsole would fail while the old one is attached.
  FreeConsole();
  if (!AllocConsole() || GetConsoleWindow() == nullptr) {
    FreeConsole();
    GTEST_SKIP() << "no console window here (no display)";
  }
  const std::string report = probe_output({"console"});
  FreeConsole();
  EXPECT_EQ(report, "none");
}

TEST(Spawn, InheritsStandardInput) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));  // not inheritable itself
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  auto spawned = spawn_process(probe, {"stdin"});
  // Put back before an assertion can leave the test, or later tests would find a closed handle as
  // their standard input.
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(read_end);
  ASSERT_TRUE(spawned) << spawned.error();

  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, "fed through stdin", 17, &written, nullptr));
  // The probe copies until its input ends, so with this end open read_all below would never
  // return.
  CloseHandle(write_end);
  EXPECT_EQ(read_all(spawned->stdout_reader), "fed through stdin");
  EXPECT_TRUE(spawned->child.wait()->success());
}

TEST(Spawn, StartsAlsoWithoutStandardInput) {
  // A program without a console has none; what the child then reads is the system's affair.
  const HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  for (const HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    SetStdHandle(STD_INPUT_HANDLE, none);
    auto spawned = spawn_process(probe, {"exit", "5"});
    SetStdHandle(STD_INPUT_HANDLE, saved);
    ASSERT_TRUE(spawned) << spawned.error();
    EXPECT_EQ(spawned->child.wait()->code, 5);
  }
}

TEST(Spawn, FailuresToStartAreOsErrorTexts) {
  testing::TempDir scratch;
  const fs::path bad_image = scratch / "garbage.exe";
  testing::write_file(bad_image, "\x01\x02 not a program");

  const struct {
    const char* what;
    fs::path program;
    std::optional<std::string> error;  // none: the system's text, whichever code it picks
  } cases[] = {
      {"missing file", scratch / "no-such-frpc.exe", os_error_text(ERROR_FILE_NOT_FOUND)},
      {"missing parent", scratch / "no-dir" / "frpc.exe", os_error_text(ERROR_PATH_NOT_FOUND)},
      // Windows says ERROR_ACCESS_DENIED, Wine ERROR_INVALID_HANDLE.
      {"a directory", scratch.path(), std::nullopt},
      {"not a program image", bad_image, os_error_text(ERROR_BAD_EXE_FORMAT)},
      {"empty", "", os_error_text(ERROR_PATH_NOT_FOUND)},
      {"bare name on no directory", "no-such-frpc-anywhere", "program not found"},
  };
  for (const auto& c : cases) {
    auto spawned = spawn_process(c.program, {"-c", "x.ini"});
    ASSERT_FALSE(spawned.has_value()) << c.what;
    if (c.error) {
      EXPECT_EQ(spawned.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(spawned.error().ends_with(")") &&
                  spawned.error().find(" (os error ") != std::string::npos)
          << c.what << ": " << spawned.error();
    }
  }
  // A command line ends at the first NUL, so the argument could reach a child only as "nul". The
  // length 10 keeps the NUL and the text behind it in the string.
  EXPECT_EQ(spawn_process(probe, {"args", std::string("nul\0inside", 10)}).error(),
            os_error_text(ERROR_INVALID_PARAMETER));
}

TEST(Spawn, ABareNameIsLookedForOnTheSearchPath) {
  testing::TempDir scratch;
  // A directory of the program's name comes first and is passed over.
  fs::create_directory(scratch / "platform_probe.exe");
  // The search meets a directory that does not exist, an empty entry, a quoted one holding only
  // the decoy directory, and last the quoted one with the real program.
  const std::wstring dirs = L"C:\\no-such-dir;;\"" + scratch.path().wstring() + L"\";\"" +
                            probe.parent_path().wstring() + L"\"";
  ScopedVariable path(L"PATH", dirs);
  // Covers a name that needs .exe added, one that has it, and one that differs in case.
  for (const char* name : {"platform_probe", "platform_probe.exe", "PLATFORM_PROBE"}) {
    auto spawned = spawn_process(name, {"exit", "7"});
    ASSERT_TRUE(spawned) << name << ": " << spawned.error();
    EXPECT_EQ(spawned->child.wait()->code, 7) << name;
  }
}

TEST(Spawn, TheCurrentDirectoryIsNotSearched) {
  const fs::path before = fs::current_path();
  // The program lies in the current directory and not on PATH, so finding it would mean the
  // current directory had been searched, as CreateProcessW does by itself for a bare name.
  fs::current_path(probe.parent_path());
  ScopedVariable path(L"PATH", L"C:\\no-such-dir");
  auto spawned = spawn_process("platform_probe", {"exit", "0"});
  fs::current_path(before);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "program not found");
}

bool process_ended(DWORD pid, DWORD timeout_ms) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// A program that is killed runs no clean-up: the system closes its handle to the job, and that
// must end the children it started. The helper is started here without our layer, so no job of
// ours holds its child.
TEST(ProgramDeath, EndsEveryChildItStarted) {
  testing::TempDir scratch;
  const fs::path ini = scratch / "hang.ini";
  testing::write_file(ini, "#fake hang\n");

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  // Both ends were created inheritable, but the helper needs only the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  std::wstring line = L"\"" + spawn_helper.wstring() + L"\" \"" + fake_frpc.wstring() +
                      L"\" -c \"" + ini.wstring() + L"\"";
  PROCESS_INFORMATION helper{};
  ASSERT_TRUE(CreateProcessW(spawn_helper.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &helper));
  // With our copy still open, the read loop below would wait forever if the helper ended without
  // writing a line.
  CloseHandle(write_end);
  CloseHandle(helper.hThread);

  PipeReader reader(reinterpret_cast<std::intptr_t>(read_end));
  std::string pid_line;
  // One byte per read stops exactly at the newline; the end of the pipe or an error counts as 0
  // and ends the loop as well.
  std::array<char, 1> byte;
  while (reader.read(byte).value_or(0) == 1 && byte[0] != '\n') pid_line += byte[0];
  ASSERT_FALSE(pid_line.empty()) << "the helper started no child";
  const auto child = static_cast<DWORD>(std::stoul(pid_line));
  // The child must be alive before the kill, or its end afterwards would prove nothing.
  EXPECT_FALSE(process_ended(child, 100)) << "the end of the spawning thread ended the child";

  ASSERT_TRUE(TerminateProcess(helper.hProcess, 9));
  // TerminateProcess only starts the end of a process, so its handles, the job's among them, may
  // still be open until this wait returns.
  EXPECT_EQ(WaitForSingleObject(helper.hProcess, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(helper.hProcess);
  const bool ended = process_ended(child, 10000);
  EXPECT_TRUE(ended) << "it outlived its program";
  if (!ended) {
    const HANDLE leftover = OpenProcess(PROCESS_TERMINATE, FALSE, child);
    TerminateProcess(leftover, 9);
    CloseHandle(leftover);
  }
}

// Stand-ins for WaitForSingleObject and GetExitCodeProcess: each case sets what they answer.
struct Answers {
  DWORD wait_result;
  DWORD wait_error;
  BOOL exit_code_read;
  DWORD exit_code_error;
  int exit_code_calls;
};
// Global because the fakes must have the plain signatures of the system functions and cannot carry
// state of their own.
Answers answers;

DWORD WINAPI fake_wait(HANDLE, DWORD timeout) {
  EXPECT_EQ(timeout, 0u);
  SetLastError(answers.wait_error);
  return answers.wait_result;
}

BOOL WINAPI fake_exit_code(HANDLE, DWORD* code) {
  ++answers.exit_code_calls;
  *code = 0;
  SetLastError(answers.exit_code_error);
  return answers.exit_code_read;
}

TEST(TerminateRefusal, CountsOnlyAProcessThatHasEndedAsSuccess) {
  const struct {
    const char* what;
    DWORD error;
    Answers answers;
    DWORD expected;
  } cases[] = {
      {"ended, exit code read", ERROR_ACCESS_DENIED, {WAIT_OBJECT_0, 0, TRUE, 0, 0}, 0},
      {"ended, exit code unreadable", ERROR_ACCESS_DENIED,
       {WAIT_OBJECT_0, 0, FALSE, ERROR_INVALID_HANDLE, 0}, ERROR_INVALID_HANDLE},
      {"the wait fails", ERROR_ACCESS_DENIED, {WAIT_FAILED, ERROR_INVALID_HANDLE, TRUE, 0, 0},
       ERROR_INVALID_HANDLE},
      {"still running", ERROR_ACCESS_DENIED, {WAIT_TIMEOUT, 0, TRUE, 0, 0}, ERROR_ACCESS_DENIED},
      {"another refusal", ERROR_INVALID_HANDLE, {WAIT_OBJECT_0, 0, TRUE, 0, 0},
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    answers = c.answers;
    EXPECT_EQ(win32::refused_termination_error(nullptr, c.error, fake_wait, fake_exit_code),
              c.expected)
        << c.what;
    // One read is due when the refusal was ERROR_ACCESS_DENIED and the wait says ended, else none.
    // The case "another refusal" has an ended process, yet its ERROR_INVALID_HANDLE must come back
    // with 0 calls.
    EXPECT_EQ(answers.exit_code_calls, c.answers.wait_result == WAIT_OBJECT_0 &&
                                               c.error == ERROR_ACCESS_DENIED
                                           ? 1
                                           : 0)
        << c.what << ": the exit code is read only of a process that has ended";
  }
}

TEST(PipeReaderTest, OwnsItsHandleAndEndsWhenTheWriterCloses) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    PipeReader reader(reinterpret_cast<std::intptr_t>(read_end));
    PipeReader moved = std::move(reader);
    // The moved-from reader must have given the handle up, or both destructors would close it.
    EXPECT_FALSE(reader.is_open());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(write_end, "ab", 2, &written, nullptr));
    CloseHandle(write_end);
    // Bytes already in the pipe are still delivered after the writer has closed; the end comes
    // behind them.
    EXPECT_EQ(read_all(moved), "ab");
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(read_end, &flags)) << "destroying the reader closes it";
  PipeReader closed;
  std::array<char, 4> buffer;
  EXPECT_EQ(closed.read(buffer).error(), os_error_text(ERROR_INVALID_HANDLE));
}

// A stand-in for ReadFile that gives one scripted answer per call.
struct ReadAnswer {
  BOOL ok;
  DWORD count;
  DWORD error;
};
std::vector<ReadAnswer> read_script;
std::size_t read_calls = 0;

BOOL WINAPI fake_read(HANDLE, void*, DWORD, DWORD* count, OVERLAPPED*) {
  // at() throws when the code reads more often than scripted, and the check of read_calls catches
  // fewer reads.
  const ReadAnswer answer = read_script.at(read_calls++);
  *count = answer.count;
  SetLastError(answer.error);
  return answer.ok;
}

TEST(PipeReaderTest, OnlyAClosedWriterEndsTheFile) {
  const struct {
    const char* what;
    std::vector<ReadAnswer> script;
    std::expected<std::size_t, std::string> expected;
  } cases[] = {
      {"bytes", {{TRUE, 3, 0}}, 3u},
      {"a zero-byte write, then bytes", {{TRUE, 0, 0}, {TRUE, 0, 0}, {TRUE, 2, 0}}, 2u},
      {"the writer closed", {{FALSE, 0, ERROR_BROKEN_PIPE}}, 0u},
      {"another failure", {{FALSE, 0, ERROR_ACCESS_DENIED}},
       std::unexpected(os_error_text(ERROR_ACCESS_DENIED))},
  };
  std::array<char, 8> buffer;
  for (const auto& c : cases) {
    read_script = c.script;
    read_calls = 0;
    // In the zero-byte case two successful reads of 0 bytes are passed over and the third gives 2,
    // so 3 calls are counted; of the scripted failures only ERROR_BROKEN_PIPE yields 0, the end of
    // the file.
    EXPECT_EQ(win32::read_pipe(nullptr, buffer, fake_read), c.expected) << c.what;
    EXPECT_EQ(read_calls, c.script.size()) << c.what;
  }
}

}  // namespace
}  // namespace veltrun
