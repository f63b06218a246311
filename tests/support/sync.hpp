#pragma once
// A semaphore and a latch over a mutex and a condition variable, for tests that line threads
// up. The standard's own (std::counting_semaphore, std::latch, std::barrier) wait on an atomic,
// which libstdc++ 12 emulates with a waiter pool where the system has no futex, as on Windows:
// there a release can miss a waiter that is about to sleep, and the test hangs (seen under
// Wine on a loaded machine, about one run in five).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace veltrun::testing {

class Semaphore {
 public:
  explicit Semaphore(std::ptrdiff_t count = 0) : count_(count) {}

  void release(std::ptrdiff_t update = 1) {
    {
      std::lock_guard lock(mutex_);
      count_ += update;
    }
    changed_.notify_all();
  }

  void acquire() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > 0; });
    --count_;
  }

  bool try_acquire_for(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::ptrdiff_t count_;
};

// Lets threads go only once `count` of them have arrived.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : waiting_for_(count) {}

  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (--waiting_for_ <= 0) {
      lock.unlock();
      all_here_.notify_all();
      return;
    }
    all_here_.wait(lock, [&] { return waiting_for_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  std::ptrdiff_t waiting_for_;
};

}  // namespace veltrun::testing
