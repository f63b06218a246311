#pragma once
// The one thread that starts every child. Linux sends a child its PR_SET_PDEATHSIG when the
// thread that created it ends, not when the process does, and a caller may be a short-lived
// thread: so every child is created here, on a thread started on first use that lives as long
// as the program. It blocks every signal, so none is ever handled on it or in a fresh child.
#include <expected>
#include <functional>
#include <string>

namespace veltrun::posix {

// Runs `step` on the spawner thread; the caller blocks until it has returned. `step` must not
// throw. Fails (the os error text) only when the thread cannot be started.
std::expected<void, std::string> run_on_spawner_thread(const std::function<void()>& step);

}  // namespace veltrun::posix
