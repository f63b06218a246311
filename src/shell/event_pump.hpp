#pragma once
// Carries the events queued for one window's page to it, batch by batch (EventHub cuts the
// batches). A backend gives it two primitives, evaluating a script in the page and a one-shot
// timer; the pump decides when a batch goes: at once when one is due, on the timer when the
// oldest event is not due yet, and never while `max_in_flight` batches are still running in
// the page, so the loop and the page both get their turn between batches.
//
// A batch is in flight for the document it went to: a document that goes away (a reload, a
// crashed page) may never finish it, and the next document takes batches again.
//
// Threads: queue() from any thread; everything else on the loop thread, and every primitive is
// called there.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/event_hub.hpp"

namespace veltrun::shell {

// The toolkit's side of one page's pump.
struct PagePrimitives {
  // Evaluates `script` in the page's current document and calls `done` on the loop thread once
  // it has run or failed (perhaps never, when the document goes away). False when it cannot
  // start (there is no web view); `done` is then dropped.
  std::function<bool(const std::string& script, std::function<void()> done)> evaluate;
  // Calls the pump's timer_fired() once, `after` from now; arming again replaces the timer.
  std::function<void(std::chrono::milliseconds after)> arm_timer;
  // How the scripts given to `evaluate` carry their batch: the one this engine reads fastest.
  BatchForm form = BatchForm::json_text;
};

struct PumpLimits {
  BatchLimits batch;
  // One at a time: the engine runs a script that arrived before it draws a frame that is due, so
  // with a second batch always waiting in the page, frames went up to 60 ms apart while a
  // flood of output lasted. Between two batches the page now draws what is due.
  std::size_t max_in_flight = 1;
};

class EventPump : public std::enable_shared_from_this<EventPump> {
 public:
  using Clock = EventHub::Clock;
  // Runs a task on the loop thread, after what is queued there. Any thread.
  using Post = std::function<void(std::function<void()> task)>;

  // Made with std::make_shared: posted tasks and completions hold it weakly.
  EventPump(std::string label, PagePrimitives page, Post post, PumpLimits limits = {},
            std::function<Clock::time_point()> now = &Clock::now);

  // The window whose page this is.
  const std::string& label() const { return label_; }
  bool alive() const { return !closed_; }
  EventHub& hub() { return hub_; }

  // Any thread.
  void queue(std::string event, const nlohmann::json& payload);

  // The page shows a new document, or its process is gone: the listeners and the batches in
  // flight belong to the one before.
  void document_changed();
  // The window is hidden or shown again. While nobody sees the page it gets only full batches,
  // so quiet tunnels do not wake the page, or the loop, for each line; once shown it gets what
  // waited at once, before its first frame.
  void set_page_seen(bool seen);
  // The timer armed through the page's primitives has fired.
  void timer_fired();
  // The window is going: no primitive is called any more.
  void close();

 private:
  void pump();
  void pump_later();
  void finished(std::uint64_t document);

  const std::string label_;
  const PagePrimitives page_;
  const Post post_;
  const std::size_t max_in_flight_;
  const std::function<Clock::time_point()> now_;
  EventHub hub_;

  // Loop thread only.
  std::uint64_t document_ = 0;
  std::size_t in_flight_ = 0;  // batches of this document not finished yet
  bool timer_armed_ = false;   // false: a timer that still fires was superseded
  bool seen_ = true;
  bool closed_ = false;
};

}  // namespace veltrun::shell
