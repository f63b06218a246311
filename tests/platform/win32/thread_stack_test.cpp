// The big-stack thread on Windows: the stack is really there, the work runs on another thread
// that carries the name where the system keeps one, and the caller waits for it.
#include "platform/thread_stack.hpp"

#include <windows.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
constexpr std::size_t kSixMiB = 6 * 1024 * 1024;

// Touches every page of a 6 MiB frame (the compiler probes each page on the way down); on a
// thread with the default stack this overflows and ends the test program.
[[gnu::noinline]] bool use_six_mib_of_stack() {
  volatile char frame[kSixMiB];
  for (std::size_t at = 0; at < kSixMiB; at += 4096) frame[at] = static_cast<char>(at >> 12);
  return frame[kSixMiB - 4096] == static_cast<char>((kSixMiB - 4096) >> 12);
}

std::wstring thread_description() {
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<GetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &description))) return L"(none kept)";
  std::wstring name = description;
  LocalFree(description);
  return name;
}

TEST(RunOnThreadWithStackOnWindows, ReservesTheStackAskedForOnANamedThreadAndWaits) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  DWORD worker = 0;
  bool used = false;
  std::wstring name;
  auto ran = run_on_thread_with_stack(kEightMiB, "gen-app-context 上下文", [&] {
    GetCurrentThreadStackLimits(&low, &high);
    worker = GetCurrentThreadId();
    name = thread_description();
    used = use_six_mib_of_stack();
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(worker, GetCurrentThreadId());
  EXPECT_GE(high - low, kEightMiB);
  EXPECT_TRUE(used) << "the work had not finished when the call came back";
  // Wine 8 keeps no thread names; Windows does.
  if (name != L"(none kept)") {
    EXPECT_EQ(name, L"gen-app-context \u4E0A\u4E0B\u6587");
  }
}

}  // namespace
}  // namespace veltrun
