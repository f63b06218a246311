// Winsock before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "standin/runtime.hpp"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace standin {

namespace {

constexpr UINT kTaskMessage = WM_APP + 7;

// The lock of the objects' list is taken again when the process ends, after its other
// threads were stopped wherever they were: a slim lock can be tried then, a mutex cannot.
SRWLOCK objects_lock = SRWLOCK_INIT;
// Allocated and never deleted, as is the Runtime below, so no static destructor takes it away
// while a late release or the detached reader still uses it.
std::set<const Counted*>* objects = new std::set<const Counted*>;

// start_runtime fills in thread and window once. After that, send_mutex guards the socket and
// tasks_mutex the queue. The receiver has no lock because tasks read it on the window's thread, so
// it must be set there too.
struct Runtime {
  DWORD thread = 0;
  HWND window = nullptr;
  SOCKET socket = INVALID_SOCKET;
  std::mutex send_mutex;
  std::mutex tasks_mutex;
  std::deque<std::function<void()>> tasks;
  std::function<void(const nlohmann::json&)> receiver;
};
Runtime* runtime = new Runtime;

std::wstring report_path() {
  const wchar_t* path = _wgetenv(L"VELTRUN_STANDIN_REPORT");
  return path != nullptr ? path : L"";
}

// Opens and closes the file for each line, so earlier lines are kept if the process is killed.
// Append access puts each write at the end even when another handle is writing. Without a report
// path it does nothing.
void append_report_line(const std::string& line) {
  static const std::wstring path = report_path();
  if (path.empty()) return;
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

void run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(runtime->tasks_mutex);
      if (runtime->tasks.empty()) return;
      // The task is taken out under the lock but run without it: a task may call post_task, which
      // would deadlock on the same mutex.
      task = std::move(runtime->tasks.front());
      runtime->tasks.pop_front();
    }
    // A callback of the program that throws must not unwind into the message loop.
    try {
      task();
    } catch (...) {
      report("fault", "an exception left a callback of the stand-in");
    }
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kTaskMessage) {
    run_tasks();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// TCP keeps no message boundaries, so text after the last newline waits in pending for the next
// recv. If `{"a":1}\n{"b"` arrives, the first object is posted and `{"b"` is kept. A closed
// connection and a read error both end the loop and reach the receiver as `disconnected`.
void read_channel(SOCKET socket) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    int got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // The last argument turns exceptions off; bad text comes back as a discarded value, and one
      // bad line does not end the reader.
      auto message = nlohmann::json::parse(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                           pending.begin() + static_cast<std::ptrdiff_t>(end),
                                           nullptr, false);
      if (message.is_discarded()) {
        report("fault", "the page host sent a line that is not JSON");
        continue;
      }
      post_task([message = std::move(message)] {
        if (runtime->receiver) runtime->receiver(message);
      });
    }
    pending.erase(0, start);
  }
  post_task([] {
    if (runtime->receiver) runtime->receiver(nlohmann::json{{"op", "disconnected"}});
  });
}

}  // namespace

bool start_runtime(int port) {
  // A second call opens nothing and ignores its port; it succeeds only on the thread that owns the
  // window. The window is set late, so a failed start can be tried again.
  if (runtime->window != nullptr) return runtime->thread == GetCurrentThreadId();
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (connection == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(connection);
    return false;
  }
  BOOL no_delay = TRUE;
  setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VeltrunStandInRuntime";
  RegisterClassExW(&window_class);
  // Message-only: the runtime's own window is nothing the program or the desktop can see.
  runtime->window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
  if (runtime->window == nullptr) {
    closesocket(connection);
    return false;
  }
  runtime->thread = GetCurrentThreadId();
  runtime->socket = connection;
  // Started last, because the reader posts to runtime->window as soon as a line arrives.
  std::thread(read_channel, connection).detach();
  return true;
}

bool on_environment_thread(const char* name) {
  if (GetCurrentThreadId() == runtime->thread) return true;
  report("wrongThread", name);
  return false;
}

// The commas on both sides make only whole names match: with `AB,C` the text searched is `,AB,C,`,
// which holds `,C,` but not `,A,`. A space after a comma would become part of the name. The
// variable is read once, at the first call.
bool injected_failure(const char* name) {
  static const std::string failing = [] {
    const char* names = std::getenv("VELTRUN_STANDIN_FAIL");
    return "," + std::string(names != nullptr ? names : "") + ",";
  }();
  return failing.find("," + std::string(name) + ",") != std::string::npos;
}

void post_task(std::function<void()> task) {
  bool first = false;
  {
    std::lock_guard lock(runtime->tasks_mutex);
    first = runtime->tasks.empty();
    runtime->tasks.push_back(std::move(task));
  }
  // Only the task that finds the queue empty sends a wake-up, since run_tasks goes on until
  // nothing is left. A task posted while the last one runs finds the queue empty again and sends
  // its own.
  if (first) PostMessageW(runtime->window, kTaskMessage, 0, 0);
}

// The lock is held for the whole line, as ::send may take only part of it and another thread's
// text must not land in between. After an error the socket is dropped and later messages are
// silently discarded. Invalid UTF-8 is replaced, because dump would otherwise throw.
void send(const nlohmann::json& message) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(runtime->send_mutex);
  if (runtime->socket == INVALID_SOCKET) return;
  for (std::size_t sent = 0; sent < line.size();) {
    int wrote = ::send(runtime->socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (wrote <= 0) {
      runtime->socket = INVALID_SOCKET;
      return;
    }
    sent += static_cast<std::size_t>(wrote);
  }
}

void set_receiver(std::function<void(const nlohmann::json&)> receiver) {
  runtime->receiver = std::move(receiver);
}

// The file comes first, so the line is kept even when there is no connection. A null value is left
// out of the file but sent to the host as null.
void report(std::string_view kind, std::string_view name, const nlohmann::json& value) {
  nlohmann::json line{{std::string(kind), std::string(name)}};
  if (!value.is_null()) line["value"] = value;
  append_report_line(line.dump());
  send({{"op", "report"}, {"kind", kind}, {"name", name}, {"value", value}});
}

HRESULT not_emulated(const char* name) {
  report("notEmulated", name);
  return E_NOTIMPL;
}

Counted::Counted(const char* type) : type_(type) {
  AcquireSRWLockExclusive(&objects_lock);
  objects->insert(this);
  ReleaseSRWLockExclusive(&objects_lock);
}

Counted::~Counted() {
  AcquireSRWLockExclusive(&objects_lock);
  objects->erase(this);
  ReleaseSRWLockExclusive(&objects_lock);
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  // With length -1 the size includes the terminating zero: two ASCII letters give 3, and this
  // brings the string back to 2. wide() passes an explicit length and has no zero to remove.
  result.pop_back();
  return result;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// The memory comes from CoTaskMemAlloc and belongs to the caller, who frees it with CoTaskMemFree.
// When allocation fails, *out is left untouched.
HRESULT hand_out(std::string_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  std::wstring copy = wide(text);
  auto* memory = static_cast<LPWSTR>(CoTaskMemAlloc((copy.size() + 1) * sizeof(wchar_t)));
  if (memory == nullptr) return E_OUTOFMEMORY;
  std::copy(copy.begin(), copy.end(), memory);
  memory[copy.size()] = L'\0';
  *out = memory;
  return S_OK;
}

}  // namespace standin

// When the process ends the objects still alive are written down: the program made or was
// handed them and never released them. Threads other than this one are gone by now, so the
// list is only tried, never waited for.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_DETACH || standin::runtime->window == nullptr) return TRUE;
  nlohmann::json leaks = nlohmann::json::array();
  bool listed = TryAcquireSRWLockExclusive(&standin::objects_lock) != FALSE;
  if (listed) {
    for (const standin::Counted* object : *standin::objects) {
      leaks.push_back({{"type", object->type()}, {"references", object->references()}});
    }
    ReleaseSRWLockExclusive(&standin::objects_lock);
  }
  nlohmann::json line{{"leaks", leaks}, {"end", true}};
  // Marks an empty leaks array that only means the lock was held, not that every object was
  // released.
  if (!listed) line["unlisted"] = true;
  // Writes to the file directly and not through report, whose send would wait for a mutex that a
  // stopped thread may still hold.
  standin::append_report_line(line.dump());
  return TRUE;
}
