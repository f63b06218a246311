#include "shell/event_hub.hpp"

#include <algorithm>
#include <utility>

#include "shell/responder.hpp"

namespace veltrun::shell {

namespace {

// Appends `text` escaped for the inside of a single-quoted JavaScript string literal. Compact
// JSON holds no raw control characters; the two line separators are escaped for engines older
// than ES2019. Escaping is per character, so pieces escaped apart join into the escaped whole.
void append_js_string_body(std::string& out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\'') {
      out.append(text, run, i - run);
      out += '\\';
      out += c;
      run = i + 1;
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out.append(text, run, i - run);
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      run = i + 1;
    }
  }
  out.append(text, run);
}

std::string js_string_body(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_js_string_body(out, text);
  return out;
}

// The key whose written-out form differs from its JSON meaning (its quotes included, so a mere
// mention in a string value counts too, erring towards the text form).
constexpr std::string_view kProtoKey = "\"__proto__\"";

std::string deliver_call() { return "window." + std::string(kDeliverFunction); }

// The script up to the batch, for each form.
std::string text_head() { return deliver_call() + "&&" + deliver_call() + "('"; }
std::string argument_head() { return deliver_call() + "("; }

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
  // Written (and escaped) here, on the emitter's thread: the loop only joins the pieces.
  std::string text = to_page_json(payload);
  Queued queued{std::move(event),
                form_ == BatchForm::json_text ? js_string_body(text) : std::move(text), now};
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

EventBatch EventHub::take_batch(Clock::time_point now, bool hold_partial) {
  std::vector<Queued> batch;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return {};
    }
    if (hold_partial && !full()) {
      return {};  // still draining: only a push that fills a batch wakes the loop
    }
    const Clock::time_point due = queue_.front().queued_at + limits_.max_delay;
    if (!full() && now < due) {
      return {EventBatch::Next::later, {}, due - now};
    }
    batch.reserve(std::min(queue_.size(), limits_.max_events));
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

  // The page's deliver function gets [[event, [[listener id, handle], ...], [payload, ...]],
  // ...]: a run of events of one name shares its head, so a burst of log lines is little more
  // than the lines themselves. A page without the bridge (it failed to load) ignores the batch.
  bool as_text = form_ == BatchForm::json_text;
  std::string script;
  script.reserve(2 * kDeliverFunction.size() + bytes + batch.size() + 64);
  script += as_text ? text_head() : argument_head();
  const std::size_t text_start = script.size();
  std::string_view group;
  for (const Queued& queued : batch) {
    if (script.size() > text_start && queued.event == group) {
      script += ',';
      script += queued.payload;
      continue;
    }
    std::string recipients = recipients_of(queued.event);
    if (recipients.empty()) {
      continue;
    }
    script += script.size() == text_start ? "[[" : "]],[";
    const std::string name = to_page_json(nlohmann::json(queued.event));
    if (as_text) {
      append_js_string_body(script, name);
    } else {
      script += name;
    }
    script += ",[" + recipients + "],[";
    script += queued.payload;
    group = queued.event;
  }
  if (script.size() == text_start) {
    return {EventBatch::Next::script, {}, {}};
  }
  script += "]]]";
  if (!as_text && script.find(kProtoKey, text_start) != std::string::npos) {
    // Written out, {"__proto__": ...} would set an object's prototype, where JSON.parse makes
    // it a key like any other: such a batch goes as text.
    std::string text = script.substr(text_start);
    script = text_head();
    append_js_string_body(script, text);
    as_text = true;
  }
  script += as_text ? "');" : ");";
  return {EventBatch::Next::script, std::move(script), {}};
}

}  // namespace veltrun::shell
