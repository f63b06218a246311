#pragma once
// CommandDispatcher: runs each front-end call as a task of its own, on a fixed pool of worker
// threads, or on one of two lanes when the command's row says it waits on the outside world,
// so that such a wait never holds a worker: the waiting lane (the end of a process, the
// keyring) and the cloud lane, whose few threads bound what a cloud service that never answers
// can hold, and where identical calls in flight share one run (shared_calls.hpp). Starting and
// stopping a tunnel so never waits behind cloud requests. dispatch_command runs on the
// event-loop thread and never blocks it: it matches the name exactly (byte for byte) against
// the command table and posts the task; decoding, locking and file work all happen on a
// worker. Only a command of the loop lane, a read of memory, runs there and then, settled
// before dispatch_command returns. Each call is settled once: with the handler's answer, its
// error text, (should a handler throw) handler_failed_text, or, for a name the table lacks,
// "Command {} not found".
//
//   CommandDispatcher dispatcher(CommandContext{app_state, sink, resource_dir});
//   hooks.dispatch = [&](std::string_view name, shell::CallArgs args, shell::Responder&& r) {
//     dispatch_shell_call(dispatcher, name, std::move(args), std::move(r));
//   };
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "lib/command_call.hpp"
#include "lib/command_table.hpp"

namespace asio {
class thread_pool;
}

namespace veltrun {

class SharedCalls;
class WaitingLane;

// The rejection of a call whose handler ended by an exception instead of an answer.
std::string handler_failed_text(std::string_view command);

// Workers of the pool: enough that a slow call (a wait for the AppState lock, a large file)
// does not hold up the others, few enough for a small machine.
std::size_t default_worker_count();

// Threads of the waiting lane at most. A call waits there for as long as the outside world
// keeps it, so many may wait at once; beyond this many they queue.
inline constexpr std::size_t kWaitingLaneThreads = 32;

// Cloud requests in flight at once, each holding a thread and a connection for as long as the
// service keeps it (up to the HTTP time-out). The program asks with one token, so identical
// requests share one run and a few threads suffice; distinct ones beyond this many queue, in
// the order they came.
inline constexpr std::size_t kCloudLaneThreads = 4;

class CommandDispatcher {
 public:
  // `context` (and what it refers to) must outlive the dispatcher.
  explicit CommandDispatcher(CommandContext context,
                             std::span<const CommandEntry> table = command_table(),
                             std::size_t workers = default_worker_count());
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;
  ~CommandDispatcher();  // shutdown()

  // Takes the call for good: its task settles it, or, when no command has this name or the
  // dispatcher is stopped, it is rejected here with the shell's "Command {} not found".
  void dispatch_command(CommandCall call);

  // Stops taking calls, tells long waits to end early (a cloud request in flight ends within
  // about a second) and waits up to `patience` for the tasks already taken. True once every
  // one has ended; false when one is still blocked (in a file that never answers, say), which
  // then ends only with the process.
  bool stop(std::chrono::milliseconds patience);

  // stop(), then joins the workers and the lanes however long a task takes.
  void shutdown();

 private:
  class Ticket;
  Ticket take_ticket();
  void post_cloud(CommandHandler handler, CommandCall&& call);

  // Tasks taken and not yet ended: what stop() waits for.
  std::mutex tasks_mutex_;
  std::condition_variable tasks_ended_;
  std::size_t unfinished_tasks_ = 0;

  CommandContext context_;
  std::span<const CommandEntry> table_;
  std::unique_ptr<asio::thread_pool> pool_;
  std::unique_ptr<WaitingLane> waiting_lane_;
  std::unique_ptr<WaitingLane> cloud_lane_;
  std::unique_ptr<SharedCalls> cloud_calls_;
  std::atomic<bool> accepting_{true};
  std::atomic<bool> shutting_down_{false};
};

// The shell's dispatch hook: the page's call handed to dispatch_command for good.
void dispatch_shell_call(CommandDispatcher& dispatcher, std::string_view name, shell::CallArgs args,
                         shell::Responder&& responder);

}  // namespace veltrun
