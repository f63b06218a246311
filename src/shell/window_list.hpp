#pragma once
// The windows of a backend. The loop thread adds and removes them; any thread may visit them
// (emit() queues an event in each). A window type W has label() and alive(); a window that is
// removed ends after the list's lock is released, so its destructor may call back freely.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrun::shell {

template <typename W>
class WindowList {
 public:
  void add(std::shared_ptr<W> window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
  }

  // The living window with this label, or nullptr; valid until the loop thread removes it.
  W* find(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_) {
      if (window->label() == label && window->alive()) return window.get();
    }
    return nullptr;
  }

  // Forgets `window`; true when no window is left.
  bool remove(const W& window) {
    std::shared_ptr<W> ending;  // released after the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& held) { return held.get() == &window; });
    if (it != windows_.end()) {
      ending = std::move(*it);
      windows_.erase(it);
    }
    return windows_.empty();
  }

  // Calls `visit` with every window, under the lock.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& window : windows_) visit(*window);
  }

  // Every window, handed over: the list is empty afterwards.
  std::vector<std::shared_ptr<W>> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(windows_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<W>> windows_;
};

}  // namespace veltrun::shell
