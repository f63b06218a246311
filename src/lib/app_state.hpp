#pragma once
// AppState: the one piece of shared application state, behind one blocking lock.
//
//   auto state = mutex.lock();          // blocks; a poisoned lock answers its text instead
//   if (!state) return std::unexpected(state.error());
//   state->store.load_tunnels();         // the guard releases the lock when it goes
//
// The lock is poisoned when an exception unwinds through a held guard: the state may be half
// changed, so from then on every lock() is refused with kPoisonedLockText (the lock is taken
// and released again at once). The flag is never cleared.
#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "store/config_store.hpp"

namespace veltrun {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct AppState {
  std::string frpc_path;  // the frpc executable in use; empty when none is configured
  ConfigStore store;
};

class AppStateMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    AppState& operator*() const { return owner_->state_; }
    AppState* operator->() const { return &owner_->state_; }

   private:
    friend class AppStateMutex;
    explicit Guard(AppStateMutex& owner);

    AppStateMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  explicit AppStateMutex(AppState state) : state_(std::move(state)) {}
  AppStateMutex(const AppStateMutex&) = delete;
  AppStateMutex& operator=(const AppStateMutex&) = delete;

  // Blocks until the lock is free. Must not be held across a wait for another task.
  std::expected<Guard, std::string> lock();
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  AppState state_;
};

}  // namespace veltrun
