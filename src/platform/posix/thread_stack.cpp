/*
 * Runs work on a new thread with a chosen stack size and waits for it to end, so to the caller it
 * acts like a plain call. The pthread functions return their error codes instead of setting errno,
 * and those codes become the error text.
 */
#include "platform/thread_stack.hpp"

#include <pthread.h>

#include <memory>

#include "platform/os_error.hpp"

namespace veltrun {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  // Linux keeps at most 15 bytes of a thread's name; a longer one would be refused whole.
  std::string name = start->name.substr(0, 15);
  (void)::pthread_setname_np(::pthread_self(), name.c_str());
  start->work();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size,
                                                          std::string_view name,
                                                          std::function<void()> work) {
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  // Destroys the attributes on every return from here on.
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attributes_guard(
      &attributes, ::pthread_attr_destroy);
  // Refuses sizes below the system's minimum, before any thread exists.
  if (int error = ::pthread_attr_setstacksize(&attributes, stack_size); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  ThreadStart start{std::string(name), std::move(work)};
  pthread_t thread;
  if (int error = ::pthread_create(&thread, &attributes, thread_main, &start); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  // `start` lives on this stack and the thread uses it throughout, so the join must come before
  // returning.
  if (int error = ::pthread_join(thread, nullptr); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  return {};
}

}  // namespace veltrun
