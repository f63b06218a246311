#include "shell/event_pump.hpp"

#include <algorithm>
#include <utility>

namespace veltrun::shell {

EventPump::EventPump(std::string label, PagePrimitives page, Post post, PumpLimits limits,
                     std::function<Clock::time_point()> now)
    : label_(std::move(label)),
      page_(std::move(page)),
      post_(std::move(post)),
      max_in_flight_(std::max<std::size_t>(limits.max_in_flight, 1)),
      now_(std::move(now)),
      hub_(limits.batch, page_.form) {}

void EventPump::queue(std::string event, const nlohmann::json& payload) {
  if (hub_.push(std::move(event), payload, now_())) {
    pump_later();
  }
}

void EventPump::document_changed() {
  hub_.clear_listeners();
  ++document_;
  in_flight_ = 0;
  // Whatever waited behind a batch that will never finish goes now.
  pump_later();
}

void EventPump::set_page_seen(bool seen) {
  if (std::exchange(seen_, seen) || !seen) {
    return;
  }
  pump();
}

void EventPump::timer_fired() {
  if (std::exchange(timer_armed_, false)) {
    pump();
  }
}

void EventPump::close() { closed_ = true; }

void EventPump::pump_later() {
  post_([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->pump();
    }
  });
}

void EventPump::pump() {
  if (closed_ || in_flight_ >= max_in_flight_) {
    return;  // the end of a batch in the page takes the next one
  }
  timer_armed_ = false;  // this take decides anew when to come back
  EventBatch batch = hub_.take_batch(now_(), !seen_);
  switch (batch.next) {
    case EventBatch::Next::idle:
      return;
    case EventBatch::Next::later:
      timer_armed_ = true;
      // Rounded up: a timer that fires early would only come back for the same batch.
      page_.arm_timer(std::chrono::ceil<std::chrono::milliseconds>(batch.after));
      return;
    case EventBatch::Next::script:
      break;
  }
  if (!batch.script.empty()) {
    ++in_flight_;
    auto done = [weak = weak_from_this(), document = document_] {
      if (auto self = weak.lock()) {
        self->finished(document);
      }
    };
    if (!page_.evaluate(batch.script, std::move(done))) {
      --in_flight_;  // no web view: the batch is dropped, as the page would not have it
    } else if (in_flight_ == max_in_flight_) {
      return;  // the end of one in the page takes the next
    }
  }
  pump_later();
}

void EventPump::finished(std::uint64_t document) {
  if (document != document_) {
    return;  // a batch of a document that is gone no longer counts
  }
  --in_flight_;
  pump_later();
}

}  // namespace veltrun::shell
