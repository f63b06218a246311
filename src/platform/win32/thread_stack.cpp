#include "platform/thread_stack.hpp"

#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

struct ThreadStart {
  std::wstring name;
  std::function<void()> work;
};

// Windows 10 1607 and later have it; older ones and Wine may not, or refuse: the name is only
// for debuggers, so the work runs either way.
void name_current_thread(const std::wstring& name) {
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr
               ? nullptr
               : reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(
                     GetProcAddress(kernel32, "SetThreadDescription")));
  }();
  if (set_description != nullptr) (void)set_description(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  name_current_thread(start->name);
  start->work();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          std::string_view name,
                                                          std::function<void()> work) {
  ThreadStart start{win32::to_wide(name), std::move(work)};
  // Without the flag the size would be what is committed at once, not the reservation.
  win32::UniqueHandle thread(CreateThread(nullptr, stack_size, thread_main, &start,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return std::unexpected(last_os_error_text());
  if (WaitForSingleObject(thread.get(), INFINITE) == WAIT_FAILED) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace veltrun
