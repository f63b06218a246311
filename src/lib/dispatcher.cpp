#include "lib/dispatcher.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace veltrun {

std::string handler_failed_text(std::string_view command) {
  return "command " + std::string(command) + " failed unexpectedly";
}

std::size_t default_worker_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 8);
}

CommandDispatcher::CommandDispatcher(CommandContext context, std::span<const CommandEntry> table,
                                     std::size_t workers)
    : context_(std::move(context)),
      table_(table),
      pool_(std::make_unique<asio::thread_pool>(std::max<std::size_t>(workers, 1))) {
  context_.shutting_down = &shutting_down_;
}

CommandDispatcher::~CommandDispatcher() { shutdown(); }

bool CommandDispatcher::dispatch_command(CommandCall&& call) {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  const CommandEntry* entry = find_command(table_, call.name);
  if (entry == nullptr) return false;

  asio::post(*pool_, [handler = entry->handler, context = &context_, call = std::move(call)]() mutable {
    CommandResult result;
    try {
      result = handler(*context, call);
    } catch (...) {
      // The only broad catch of the program: a failure must still answer the call. A guard
      // of AppState that this unwound has marked the lock poisoned on the way.
      result = std::unexpected(handler_failed_text(call.name));
    }
    try {
      if (result) {
        call.respond.resolve(std::move(*result));
      } else {
        call.respond.reject(result.error());
      }
    } catch (...) {
      // The shell's responder failed to deliver; nothing is left to tell, and the worker
      // must live on.
    }
  });
  return true;
}

void CommandDispatcher::shutdown() {
  accepting_.store(false, std::memory_order_release);
  shutting_down_.store(true, std::memory_order_release);
  if (pool_) pool_->join();
}

}  // namespace veltrun
