/*
 * Routes each call by its table row: loop commands run at once, the others become tasks on the
 * pool, the waiting lane or the cloud lane. A task runs its handler through run_handler, which
 * turns an exception into an error text, and settles the call through answer. Each task carries a
 * Ticket, and the count of tickets tells stop() when the work is over. Tasks keep plain pointers
 * into the dispatcher, so shutdown() has to join every thread before the members are destroyed.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "lib/shared_calls.hpp"
#include "lib/waiting_lane.hpp"
#include "shell/call_texts.hpp"

namespace veltrun {

std::string handler_failed_text(std::string_view command) {
  return "command " + std::string(command) + " failed unexpectedly";
}

std::size_t default_worker_count() {
  // hardware_concurrency may return 0 when the count is unknown, which becomes 4 here; 6 stays 6
  // and 16 becomes 8.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

namespace {

CommandResult run_handler(CommandHandler handler, CommandContext& context,
                          const CommandCall& call) {
  try {
    return handler(context, call);
  } catch (...) {
    // The only broad catch of the program: a failure must still answer the call. A guard
    // of AppState that this unwound has marked the lock poisoned on the way.
    return std::unexpected(handler_failed_text(call.name));
  }
}

// Takes the result by const reference, so one result can settle several responders in turn.
void answer(shell::Responder& respond, const CommandResult& result) {
  try {
    if (result) {
      respond.resolve_json(*result);
    } else {
      respond.reject(result.error());
    }
  } catch (...) {
    // The shell's responder failed to deliver; nothing is left to tell, and the thread must
    // live on.
  }
}

}  // namespace

// Held by each task from the moment it is taken until it is destroyed, run or not, so stop()
// knows when nothing is left.
class CommandDispatcher::Ticket {
 public:
  explicit Ticket(CommandDispatcher& owner) : owner_(&owner) {}
  // The moved-from ticket loses its owner and its destructor does nothing, so a task moved through
  // a queue is still counted down once.
  Ticket(Ticket&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Ticket& operator=(Ticket&&) = delete;
  ~Ticket() {
    if (owner_ == nullptr) return;
    std::lock_guard lock(owner_->tasks_mutex_);
    --owner_->unfinished_tasks_;
    // Notified with the mutex held, so a waiter can see the new count only after this thread has
    // let go of it.
    owner_->tasks_ended_.notify_all();
  }

 private:
  CommandDispatcher* owner_;
};

CommandDispatcher::Ticket CommandDispatcher::take_ticket() {
  std::lock_guard lock(tasks_mutex_);
  // Counted when the task is built, before it is posted, so stop() also waits for tasks still in a
  // queue.
  ++unfinished_tasks_;
  return Ticket(*this);
}

CommandDispatcher::CommandDispatcher(CommandContext context, std::span<const CommandEntry> table,
                                     std::size_t workers)
    : context_(std::move(context)),
      table_(table),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(workers, 1))),
      waiting_lane_(std::make_unique<WaitingLane>(kWaitingLaneThreads)),
      cloud_lane_(std::make_unique<WaitingLane>(kCloudLaneThreads)),
      cloud_calls_(std::make_unique<SharedCalls>()) {
  // Replaces whatever pointer the caller passed. The address stays good because the dispatcher can
  // be neither copied nor moved.
  context_.shutting_down = &shutting_down_;
}

CommandDispatcher::~CommandDispatcher() { shutdown(); }

void CommandDispatcher::dispatch_command(CommandCall call) {
  // Once stop() has run, the look-up is skipped and a known command gets the same rejection as an
  // unknown name.
  const CommandEntry* entry =
      accepting_.load(std::memory_order_acquire) ? find_command(table_, call.name) : nullptr;
  if (entry == nullptr) {
    call.respond.reject(shell::not_found_text(call.name));
    return;
  }
  if (entry->lane == CommandLane::loop) {
    // Over before dispatch_command returns, so stop() has nothing of it to wait for.
    answer(call.respond, run_handler(entry->handler, context_, call));
    return;
  }
  if (entry->lane == CommandLane::cloud) {
    post_cloud(entry->handler, std::move(call));
    return;
  }
  // The task owns the call, since dispatch_command returns before the task has run.
  auto task = [handler = entry->handler, context = &context_, call = std::move(call),
               ticket = take_ticket()]() mutable {
    answer(call.respond, run_handler(handler, *context, call));
  };
  if (entry->lane == CommandLane::waiting) {
    waiting_lane_->post(std::move(task));
  } else {
    asio::post(*pool_, std::move(task));
  }
}

void CommandDispatcher::post_cloud(CommandHandler handler, CommandCall&& call) {
  std::optional<std::string> key = shared_call_key(call);
  // A joined call posts no task and takes no ticket; the run it joined answers it. A call without
  // a key never shares and always gets its own run.
  if (key && cloud_calls_->join(*key, call.respond)) return;
  cloud_lane_->post([handler, context = &context_, calls = cloud_calls_.get(), key = std::move(key),
                     call = std::move(call), ticket = take_ticket()]() mutable {
    const CommandResult result = run_handler(handler, *context, call);
    std::vector<shell::Responder> joined;
    // Collected after the handler has ended, so calls that joined during the run are included. A
    // handler that throws still gets here, because run_handler returns an error, and the joined
    // calls receive that same error.
    if (key) joined = calls->finish(*key);
    answer(call.respond, result);
    for (shell::Responder& respond : joined) answer(respond, result);
  });
}

void dispatch_shell_call(CommandDispatcher& dispatcher, std::string_view name, shell::CallArgs args,
                         shell::Responder&& responder) {
  // The name is copied into a string because the task may outlive the text behind the view.
  dispatcher.dispatch_command(
      {.name = std::string(name), .args = std::move(args), .respond = std::move(responder)});
}

bool CommandDispatcher::stop(std::chrono::milliseconds patience) {
  accepting_.store(false, std::memory_order_release);
  shutting_down_.store(true, std::memory_order_release);
  std::unique_lock lock(tasks_mutex_);
  // The predicate is tested before any waiting, so a patience of 0 only reports whether tasks are
  // left.
  return tasks_ended_.wait_for(lock, patience, [this] { return unfinished_tasks_ == 0; });
}

void CommandDispatcher::shutdown() {
  (void)stop(std::chrono::milliseconds(0));
  // The joins do the waiting that stop(0) skipped.
  if (pool_) pool_->join();
  if (waiting_lane_) waiting_lane_->join();
  if (cloud_lane_) cloud_lane_->join();
}

}  // namespace veltrun
