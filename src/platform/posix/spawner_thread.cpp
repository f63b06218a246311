/*
 * Runs callers' steps one at a time, in queue order, on a single detached thread. Each caller
 * queues a job and sleeps until the thread marks it done, with one mutex guarding the queue and
 * the flags. A step must not call back in here, as it would wait for itself.
 */
#include "platform/posix/spawner_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

namespace veltrun::posix {
namespace {

class SpawnerThread {
 public:
  SpawnerThread() {
    std::thread([this] { serve(); }).detach();
  }

  void run(const std::function<void()>& step) {
    // The job can live on this stack because run() returns only after `done` is set.
    Job job{&step};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    work_.notify_one();
    done_.wait(lock, [&] { return job.done; });
  }

 private:
  struct Job {
    const std::function<void()>* step;
    bool done = false;
  };

  [[noreturn]] void serve() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      // Unlocked so that others can queue while the step runs.
      lock.unlock();
      (*job->step)();
      lock.lock();
      job->done = true;
      // All callers share this condition, so each wakes and checks its own job.
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
};

}  // namespace

std::expected<void, std::string> run_on_spawner_thread(const std::function<void()>& step) {
  try {
    // Never destroyed: its thread must outlive every child it created.
    static SpawnerThread* const spawner = new SpawnerThread;
    spawner->run(step);
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code().value()));
  }
}

}  // namespace veltrun::posix
