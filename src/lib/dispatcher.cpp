#include "lib/dispatcher.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "lib/waiting_lane.hpp"

namespace veltrun {

std::string handler_failed_text(std::string_view command) {
  return "command " + std::string(command) + " failed unexpectedly";
}

std::size_t default_worker_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

namespace {

void run_command(CommandHandler handler, CommandContext& context, CommandCall& call) {
  CommandResult result;
  try {
    result = handler(context, call);
  } catch (...) {
    // The only broad catch of the program: a failure must still answer the call. A guard
    // of AppState that this unwound has marked the lock poisoned on the way.
    result = std::unexpected(handler_failed_text(call.name));
  }
  try {
    if (result) {
      call.respond.resolve_json(std::move(*result));
    } else {
      call.respond.reject(result.error());
    }
  } catch (...) {
    // The shell's responder failed to deliver; nothing is left to tell, and the thread must
    // live on.
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(CommandContext context, std::span<const CommandEntry> table,
                                     std::size_t workers)
    : context_(std::move(context)),
      table_(table),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(workers, 1))),
      waiting_lane_(std::make_unique<WaitingLane>(waiting_lane_threads)) {
  context_.shutting_down = &shutting_down_;
}

CommandDispatcher::~CommandDispatcher() { shutdown(); }

bool CommandDispatcher::dispatch_command(CommandCall&& call) {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  const CommandEntry* entry = find_command(table_, call.name);
  if (entry == nullptr) return false;

  auto task = [handler = entry->handler, context = &context_, call = std::move(call)]() mutable {
    run_command(handler, *context, call);
  };
  if (entry->lane == CommandLane::waiting) {
    waiting_lane_->post(std::move(task));
  } else {
    asio::post(*pool_, std::move(task));
  }
  return true;
}

bool dispatch_shell_call(CommandDispatcher& dispatcher, std::string_view name, nlohmann::json args,
                         shell::Responder& responder, std::string_view window_label) {
  CommandCall call{.name = std::string(name),
                   .args = std::move(args),
                   .respond = std::move(responder),
                   .window_label = std::string(window_label)};
  if (dispatcher.dispatch_command(std::move(call))) return true;
  responder = std::move(call.respond);
  return false;
}

void CommandDispatcher::shutdown() {
  accepting_.store(false, std::memory_order_release);
  shutting_down_.store(true, std::memory_order_release);
  if (pool_) pool_->join();
  if (waiting_lane_) waiting_lane_->join();
}

}  // namespace veltrun
