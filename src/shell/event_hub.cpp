#include "shell/event_hub.hpp"

#include <algorithm>
#include <utility>

#include "shell/responder.hpp"

namespace veltrun::shell {

namespace {

// `text` as a single-quoted JavaScript string literal. Compact JSON holds no raw control
// characters; the two line separators are escaped for engines older than ES2019.
void append_js_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 8 + 2);
  out += '\'';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '\'';
}

}  // namespace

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

bool EventHub::full() const {
  return queue_.size() >= limits_.max_events || queued_bytes_ >= limits_.max_bytes;
}

bool EventHub::push(std::string event, const nlohmann::json& payload, Clock::time_point now) {
  Queued queued{std::move(event), to_page_json(payload), now};
  const std::size_t size = queued.event.size() + queued.payload.size();
  std::lock_guard lock(queue_mutex_);
  const bool was_full = full();
  queue_.push_back(std::move(queued));
  queued_bytes_ += size;
  const bool woke = !std::exchange(draining_, true);
  return woke || (!was_full && full());
}

std::string EventHub::recipients_of(std::string_view event) const {
  std::string recipients;
  for (const Listener& listener : listeners_) {
    if (listener.event == event) {
      recipients += recipients.empty() ? "[" : ",[";
      recipients += std::to_string(listener.id) + "," + std::to_string(listener.handler) + "]";
    }
  }
  return recipients;
}

EventBatch EventHub::take_batch(Clock::time_point now) {
  std::vector<Queued> batch;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return {};
    }
    const Clock::time_point due = queue_.front().queued_at + limits_.max_delay;
    if (!full() && now < due) {
      return {EventBatch::Next::later, {}, due - now};
    }
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < limits_.max_events) {
      std::size_t size = queue_.front().event.size() + queue_.front().payload.size();
      if (!batch.empty() && bytes + size > limits_.max_bytes) {
        break;
      }
      bytes += size;
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    queued_bytes_ -= bytes;
  }

  // [[event, [[listener id, handle], ...], [payload, ...]], ...]: a run of events of one name
  // shares its head, so a burst of log lines is little more than the lines themselves.
  std::string text;
  std::string_view group;
  for (const Queued& queued : batch) {
    if (!text.empty() && queued.event == group) {
      text += ',';
      text += queued.payload;
      continue;
    }
    std::string recipients = recipients_of(queued.event);
    if (recipients.empty()) {
      continue;
    }
    text += text.empty() ? "[[" : "]],[";
    text += to_page_json(nlohmann::json(queued.event)) + ",[" + recipients + "],[" + queued.payload;
    group = queued.event;
  }
  if (text.empty()) {
    return {EventBatch::Next::script, {}, {}};
  }
  text += "]]]";
  // A page without the bridge (it failed to load) simply ignores the batch.
  std::string function = "window." + std::string(deliver_function);
  std::string script = function + "&&" + function + "(";
  append_js_string(script, text);
  script += ");";
  return {EventBatch::Next::script, std::move(script), {}};
}

}  // namespace veltrun::shell
