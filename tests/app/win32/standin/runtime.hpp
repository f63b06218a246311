#pragma once
// The stand-in's process-wide side: the environment's thread with the hidden window whose
// messages run everything the stand-in calls back, the channel to the page host, the report
// file, and the list of objects alive. It lives as long as the process (the program never
// frees its loader), so nothing here is ever torn down.
#include <functional>
#include <string>
#include <string_view>

#include <windows.h>

#include <nlohmann/json.hpp>

namespace standin {

// Connects to the page host and makes the calling thread the environment's thread. False
// when there is no host to connect to.
bool start_runtime(int port);

// True on the environment's thread; anywhere else the call is written down as a fault of the
// program (WebView2's objects belong to the thread that made them).
bool on_environment_thread(const char* name);

// True for a method the test named in VELTRUN_STANDIN_FAIL (names as "Interface::Method",
// comma separated): every call of it fails with E_FAIL, as a runtime in trouble would answer.
bool injected_failure(const char* name);

// Runs `task` on the environment's thread from its message loop, after what is queued. Any
// thread.
void post_task(std::function<void()> task);

// To the page host; dropped once the channel is gone. Any thread.
void send(const nlohmann::json& message);

// What the host sends arrives here, on the environment's thread, one message at a time.
void set_receiver(std::function<void(const nlohmann::json&)> receiver);

// A finding for the suite: one JSON line in the report file and a "report" to the host.
void report(std::string_view kind, std::string_view name, const nlohmann::json& value = nullptr);

// Every COM object the stand-in makes is counted from construction to destruction; the ones
// still alive when the process ends are the program's leaks.
class Counted {
 public:
  explicit Counted(const char* type);
  virtual ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  const char* type() const { return type_; }
  virtual unsigned long references() const = 0;

 private:
  const char* type_;
};

// Text between the program's UTF-16 and the channel's UTF-8.
std::string utf8(const wchar_t* text);
std::wstring wide(std::string_view text);
// A copy the program owns and frees with CoTaskMemFree, as WebView2 hands out strings.
HRESULT hand_out(std::string_view text, LPWSTR* out);

}  // namespace standin
