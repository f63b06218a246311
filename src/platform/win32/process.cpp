// Children are created suspended, put into a job object of their own and only then resumed,
// so neither the child nor anything it starts ever runs outside the job. The job kills its
// processes when its last handle closes, and only this layer holds that handle: should the
// program end in any way, the system closes it and the children go too.
//
// Each child has a watcher thread that waits for its process handle, records the exit code
// under the state's mutex and then closes the process and the job handles. terminate() works
// on those handles under the same mutex and only while the exit is unrecorded, so a closed (and
// perhaps reused) handle value is never used. Closing the job also ends whatever the child
// left running when it exited.
//
// Only the pipe ends and a duplicate of our standard input reach the child: the handle list of
// the start-up attributes names them, so inheritable handles that other threads hold (another
// spawn's pipes among them) stay ours.
#include "platform/process.hpp"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/terminate_refusal.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {

struct ChildProcess::State {
  State(DWORD id, HANDLE process_handle, HANDLE job_handle)
      : pid(id), process(process_handle), job(job_handle) {}

  const DWORD pid;
  std::mutex mutex;
  std::condition_variable recorded;
  HANDLE process;  // both closed once the exit is recorded
  HANDLE job;
  bool exited = false;
  ExitStatus status;
  std::string wait_error;  // set when the exit could not be observed
};

namespace {

using win32::UniqueHandle;

struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;  // inheritable: it goes into the child's handle list
};

std::expected<Pipe, std::string> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return std::unexpected(last_os_error_text());
  }
  Pipe pipe{UniqueHandle(read_end), UniqueHandle(write_end)};
  if (!SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return std::unexpected(last_os_error_text());
  }
  return pipe;
}

// An inheritable duplicate of our standard input, none when we have no usable one (a program
// without a console has none). Our own handle keeps its flags.
UniqueHandle inheritable_stdin() {
  const HANDLE ours = GetStdHandle(STD_INPUT_HANDLE);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueHandle(copy);
}

// A job whose processes all end when its last handle closes.
std::expected<UniqueHandle, std::string> make_job() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(last_os_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return std::unexpected(last_os_error_text());
  }
  return job;
}

class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  std::expected<LPPROC_THREAD_ATTRIBUTE_LIST, std::string> build() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return std::unexpected(last_os_error_text());
    }
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return std::unexpected(last_os_error_text());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminator included
  }
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare file name is looked for in the directories of PATH, in order (not in the current
// directory, nor in the system's own). Without an extension it gets ".exe", the one kind of
// image CreateProcessW starts itself. Anything with a directory or a drive is a path as given.
std::expected<std::wstring, std::string> image_for(const std::wstring& program) {
  if (program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos) return program;
  const std::wstring name =
      program.find(L'.') == std::wstring::npos ? program + L".exe" : program;
  const std::wstring search = environment_variable(L"PATH");
  for (std::size_t start = 0; start <= search.size();) {
    const std::size_t end = std::min(search.find(L';', start), search.size());
    std::wstring dir = search.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!dir.empty()) {
      const std::wstring candidate =
          dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + name;
      if (is_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::unexpected(std::string("program not found"));
}

// The watcher thread: it owns the heap copy of the state's pointer it is started with.
DWORD WINAPI watch_child(void* parameter) {
  const std::unique_ptr<std::shared_ptr<ChildProcess::State>> owned(
      static_cast<std::shared_ptr<ChildProcess::State>*>(parameter));
  ChildProcess::State* const state = owned->get();
  // Only this thread closes the process handle, so it stays valid while waited for.
  std::string error;
  DWORD code = 0;
  if (WaitForSingleObject(state->process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(state->process, &code)) {
    error = last_os_error_text();
  }
  std::lock_guard lock(state->mutex);
  state->exited = true;
  state->wait_error = std::move(error);
  state->status.code = static_cast<int>(code);
  CloseHandle(std::exchange(state->process, nullptr));
  CloseHandle(std::exchange(state->job, nullptr));
  state->recorded.notify_all();
  return 0;
}

// A small stack will do: the watcher only waits.
bool start_watcher(const std::shared_ptr<ChildProcess::State>& state) {
  auto parameter = std::make_unique<std::shared_ptr<ChildProcess::State>>(state);
  const HANDLE thread = CreateThread(nullptr, 64 * 1024, watch_child, parameter.get(),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  parameter.release();
  CloseHandle(thread);
  return true;
}

}  // namespace

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

void ChildProcess::release() noexcept { state_.reset(); }

ProcessId ChildProcess::id() const { return state_ ? ProcessId{state_->pid} : -1; }

std::expected<void, std::string> ChildProcess::terminate() {
  if (!state_) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  std::lock_guard lock(state_->mutex);
  if (state_->exited) return {};
  if (!TerminateProcess(state_->process, 1)) {
    const DWORD error = win32::refused_termination_error(state_->process, GetLastError());
    if (error != 0) return std::unexpected(os_error_text(static_cast<int>(error)));
  }
  // What the child started goes with it.
  if (!TerminateJobObject(state_->job, 1)) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (!state_) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  std::unique_lock lock(state_->mutex);
  state_->recorded.wait(lock, [&] { return state_->exited; });
  if (!state_->wait_error.empty()) return std::unexpected(state_->wait_error);
  return state_->status;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (!state_) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  std::lock_guard lock(state_->mutex);
  if (!state_->exited) return std::optional<ExitStatus>{};
  if (!state_->wait_error.empty()) return std::unexpected(state_->wait_error);
  return std::optional<ExitStatus>{state_->status};
}

std::expected<SpawnedProcess, std::string> spawn_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args) {
  const std::wstring& given = program.native();
  if (given.find(L'\0') != std::wstring::npos) {
    return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  }
  std::vector<std::wstring> wide_args;
  for (const auto& arg : args) {
    if (holds_nul(arg)) return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    wide_args.push_back(win32::to_wide(arg));
  }
  auto image = image_for(given);
  if (!image) return std::unexpected(image.error());

  auto job = make_job();
  if (!job) return std::unexpected(job.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  UniqueHandle input = inheritable_stdin();

  std::vector<HANDLE> inherited{out->write_end.get(), err->write_end.get()};
  if (input) inherited.push_back(input.get());
  HandleList handle_list(inherited);
  auto attributes = handle_list.build();
  if (!attributes) return std::unexpected(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = out->write_end.get();
  startup.StartupInfo.hStdError = err->write_end.get();
  startup.lpAttributeList = *attributes;

  std::wstring line = win32::command_line(given, wide_args);
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(image->c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                      nullptr, nullptr, &startup.StartupInfo, &created)) {
    return std::unexpected(last_os_error_text());
  }
  UniqueHandle process(created.hProcess);
  UniqueHandle thread(created.hThread);
  // Only the child keeps the write ends, so its exit is our end of file.
  out->write_end.reset();
  err->write_end.reset();
  input.reset();

  if (!AssignProcessToJobObject(job->get(), process.get())) {
    std::string error = last_os_error_text();
    TerminateProcess(process.get(), 1);  // it never ran
    return std::unexpected(std::move(error));
  }
  auto state = std::make_shared<ChildProcess::State>(created.dwProcessId, process.release(),
                                                     job->release());
  if (!start_watcher(state)) {
    std::string error = last_os_error_text();
    TerminateProcess(state->process, 1);  // it never ran; closing the job would end it too
    CloseHandle(state->process);
    CloseHandle(state->job);
    return std::unexpected(std::move(error));
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    std::string error = last_os_error_text();
    (void)ChildProcess(state).terminate();  // the watcher records it and closes the handles
    return std::unexpected(std::move(error));
  }
  return SpawnedProcess{ChildProcess(std::move(state)),
                        PipeReader(reinterpret_cast<std::intptr_t>(out->read_end.release())),
                        PipeReader(reinterpret_cast<std::intptr_t>(err->read_end.release()))};
}

}  // namespace veltrun
