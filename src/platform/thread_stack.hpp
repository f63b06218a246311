#pragma once
// A thread with a stack of a chosen size, for work that needs more than a default thread has
// (std::thread cannot set one).
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace veltrun {

// Runs `work` on a new thread with a stack of at least `stack_size` bytes, named `name` (as
// far as the system keeps names: 15 bytes on Linux), and waits until it has ended. The error
// is the display text of the system's error when the thread cannot be created; `work` has not
// run then. `work` must not throw.
//   POSIX: pthread_attr_setstacksize + pthread_create, pthread_setname_np, pthread_join.
//   Windows: CreateThread with the stack size reserved, SetThreadDescription, WaitForSingleObject.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          std::string_view name,
                                                          std::function<void()> work);

}  // namespace veltrun
