#include "shell/event_hub.hpp"

#include <algorithm>
#include <utility>

#include "shell/responder.hpp"

namespace veltrun::shell {

std::uint64_t EventHub::listen(std::string event, std::uint64_t handler) {
  std::uint64_t id = next_listener_id_++;
  listeners_.push_back({id, std::move(event), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t listener_id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& listener) {
    return listener.id == listener_id && listener.event == event;
  });
  if (it == listeners_.end()) {
    return false;
  }
  listeners_.erase(it);
  return true;
}

void EventHub::clear_listeners() { listeners_.clear(); }

bool EventHub::push(std::string event, const nlohmann::json& payload) {
  Queued queued{std::move(event), to_page_json(payload)};
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(queued));
  return !std::exchange(draining_, true);
}

std::optional<std::string> EventHub::take_batch(const BatchLimits& limits) {
  std::vector<Queued> batch;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return std::nullopt;
    }
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < limits.max_events) {
      std::size_t size = queue_.front().event.size() + queue_.front().payload.size();
      if (!batch.empty() && bytes + size > limits.max_bytes) {
        break;
      }
      bytes += size;
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }

  std::string items;
  for (const Queued& queued : batch) {
    std::string recipients;
    for (const Listener& listener : listeners_) {
      if (listener.event == queued.event) {
        recipients += recipients.empty() ? "[" : ",[";
        recipients += std::to_string(listener.id) + "," + std::to_string(listener.handler) + "]";
      }
    }
    if (recipients.empty()) {
      continue;
    }
    items += items.empty() ? "[" : ",[";
    items += to_page_json(nlohmann::json(queued.event)) + ",[" + recipients + "]," +
             queued.payload + "]";
  }
  if (items.empty()) {
    return std::string();
  }
  // A page without the bridge (it failed to load) simply ignores the batch.
  std::string function = "window." + std::string(deliver_function);
  return function + "&&" + function + "([" + items + "]);";
}

}  // namespace veltrun::shell
