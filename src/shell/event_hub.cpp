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

// Whether `text` holds "__proto__" (its quotes included, so a mere mention in a string value
// counts too, erring towards the text form): the key whose written-out form differs from its
// JSON meaning. Looked for by its underscores, not its opening quote: JSON has a quote every
// few bytes, and stopping at each cost the loop some 15 ms a second while output streamed.
bool mentions_proto_key(std::string_view text) {
  constexpr std::string_view name = "__proto__\"";
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1)) {
    if (at > 0 && text[at - 1] == '"') {
      return true;
    }
  }
  return false;
}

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
  return queue_.size() > 1 || (!queue_.empty() && (queue_.front().events >= limits_.max_events ||
                                                   queue_.front().bytes >= limits_.max_bytes));
}

bool EventHub::push(std::string event, const nlohmann::json& payload, Clock::time_point now) {
  // Written (and escaped) here, on the emitter's thread: the loop only joins the runs.
  std::string text = to_page_json(payload);
  if (form_ == BatchForm::json_text) {
    text = js_string_body(text);
  }
  const std::size_t size = event.size() + text.size();
  std::lock_guard lock(queue_mutex_);
  const bool was_full = full();
  // A queued batch holds one event at least, so an event larger than the limit still goes,
  // alone in a batch of its own.
  if (queue_.empty() || queue_.back().events >= limits_.max_events ||
      queue_.back().bytes + size > limits_.max_bytes) {
    queue_.emplace_back().first_queued_at = now;
  }
  Batch& batch = queue_.back();
  if (batch.runs.empty() || batch.runs.back().event != event) {
    batch.runs.push_back({std::move(event), std::move(text)});
  } else {
    std::string& payloads = batch.runs.back().payloads;
    payloads += ',';
    payloads += text;
  }
  ++batch.events;
  batch.bytes += size;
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
  Batch batch;
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) {
      draining_ = false;
      return {};
    }
    if (hold_partial && !full()) {
      return {};  // still draining: only a push that fills a batch wakes the loop
    }
    const Clock::time_point due = queue_.front().first_queued_at + limits_.max_delay;
    if (!full() && now < due) {
      return {EventBatch::Next::later, {}, due - now};
    }
    batch = std::move(queue_.front());
    queue_.pop_front();
  }

  // The page's deliver function gets [[event, [[listener id, handle], ...], [payload, ...]],
  // ...]: a run of events of one name shares its head, so a burst of log lines is little more
  // than the lines themselves. A page without the bridge (it failed to load) ignores the batch.
  bool as_text = form_ == BatchForm::json_text;
  std::string script;
  script.reserve(2 * kDeliverFunction.size() + batch.bytes + batch.events + 64 * batch.runs.size());
  script += as_text ? text_head() : argument_head();
  const std::size_t text_start = script.size();
  std::string_view group;
  for (const Run& run : batch.runs) {
    if (script.size() > text_start && run.event == group) {
      script += ',';
      script += run.payloads;
      continue;
    }
    std::string recipients = recipients_of(run.event);
    if (recipients.empty()) {
      continue;
    }
    script += script.size() == text_start ? "[[" : "]],[";
    const std::string name = to_page_json(nlohmann::json(run.event));
    if (as_text) {
      append_js_string_body(script, name);
    } else {
      script += name;
    }
    script += ",[" + recipients + "],[";
    script += run.payloads;
    group = run.event;
  }
  if (script.size() == text_start) {
    return {EventBatch::Next::script, {}, {}};
  }
  script += "]]]";
  if (!as_text && mentions_proto_key(std::string_view(script).substr(text_start))) {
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
