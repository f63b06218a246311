#include "lib/waiting_lane.hpp"

#include <algorithm>
#include <utility>

namespace veltrun {

WaitingLane::WaitingLane(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {}

WaitingLane::~WaitingLane() { join(); }

void WaitingLane::post(Task task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Idle threads take queued tasks one each; a task beyond them needs a thread of its own.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { run(); });
  } else {
    wake_.notify_one();
  }
}

void WaitingLane::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

void WaitingLane::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
    }  // what the task holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace veltrun
