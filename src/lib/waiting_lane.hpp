#pragma once
// WaitingLane: threads for tasks that wait on the outside world (a network reply, the end of a
// process) for as long as it takes, so such a wait never holds a thread that quick work needs.
// A task gets a thread of its own: an idle one of the lane, or a new one while fewer than
// `max_threads` exist; beyond that, tasks wait in posting order for a thread to come free.
// Threads stay for later tasks until join().
//
//   WaitingLane lane(32);
//   lane.post([] { wait_for_the_network(); });
//   lane.join();  // runs every task posted so far, then ends the threads
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrun {

class WaitingLane {
 public:
  using Task = std::move_only_function<void()>;

  explicit WaitingLane(std::size_t max_threads);
  WaitingLane(const WaitingLane&) = delete;
  WaitingLane& operator=(const WaitingLane&) = delete;
  ~WaitingLane();  // join()

  // Any thread. A task must not throw. After join() has begun, tasks are dropped unrun.
  void post(Task task);

  // Waits until every task posted before it has run, then ends the lane's threads. Later
  // calls return at once.
  void join();

 private:
  void run();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace veltrun
