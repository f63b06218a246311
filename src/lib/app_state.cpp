#include "lib/app_state.hpp"

#include <exception>
#include <utility>

namespace veltrun {

AppStateMutex::Guard::Guard(AppStateMutex& owner)
    : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

AppStateMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

AppStateMutex::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: this guard is being unwound by a
  // failure inside the locked section, which may have left the state half changed.
  if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    owner_->poisoned_.store(true, std::memory_order_release);
  }
}

std::expected<AppStateMutex::Guard, std::string> AppStateMutex::lock() {
  Guard guard(*this);
  if (poisoned()) return std::unexpected(std::string(kPoisonedLockText));  // guard releases
  return guard;
}

}  // namespace veltrun
