#pragma once
// Events of one page: its listeners, and the queue of emitted events waiting for the loop.
// Any thread may push; the loop thread takes batches. A batch travels to the page as one
// compact JSON text that the page parses once and then calls every listener separately, in
// emission order.
//
// A batch is due when it is full (event count or payload bytes) or when its oldest event has
// waited `max_delay`: a burst of output goes in few large batches, a lone event goes soon, and
// no batch keeps the loop or the page busy for long.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrun::shell {

// The page-side function that the batch scripts call (defined by the bridge script).
inline constexpr std::string_view kDeliverFunction = "__veltrun_deliver__";

// How a batch script hands its events to the page; each backend takes what its engine reads
// fastest. The page's deliver function accepts both.
enum class BatchForm {
  // window.__veltrun_deliver__&&window.__veltrun_deliver__('<text>'), the text JSON.parsed by
  // the page: V8 reads a string and JSON.parse it some 5 times faster than the same value
  // written out in the script.
  json_text,
  // window.__veltrun_deliver__(<JSON>);, the value itself: JavaScriptCore reads a script that is
  // only a call with JSON for its argument with its JSON parser and compiles nothing, where a
  // 350 KB string would be lexed and interned first. A page without the bridge fails the call.
  json_argument,
};

struct BatchLimits {
  // A full batch takes the page some 5 ms to parse and hand out (a log line's worth of bytes
  // fills one at about 2,800 events), so a frame waits for one batch at most. Half as large,
  // the round trips between batches cost some 15% of the lines a second, 27% with the log
  // window open.
  std::size_t max_events = 4096;
  std::size_t max_bytes = 512 * 1024;  // of event names and payload text; one event always goes
  // Half a frame: a line shows in the frame after it was written.
  std::chrono::steady_clock::duration max_delay = std::chrono::milliseconds(8);
};

// What the loop does after a take: evaluate a batch's script, come back after a while, or
// nothing until the next push wakes it.
struct EventBatch {
  enum class Next { idle, later, script };
  Next next = Next::idle;
  std::string script;                           // script: "" when none of its events had a listener
  std::chrono::steady_clock::duration after{};  // later: when the oldest queued event is due
};

class EventHub {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventHub(BatchLimits limits = {}, BatchForm form = BatchForm::json_text)
      : limits_(limits), form_(form) {}

  // Loop thread. `handler` is the page's callback handle; returns the new listener's id.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  bool unlisten(std::string_view event, std::uint64_t listener_id);
  // The page went away (reload, navigation): its handles mean nothing any more.
  void clear_listeners();

  // Any thread. True when the caller must make the loop take: the hub was idle, or this event
  // filled a batch.
  bool push(std::string event, const nlohmann::json& payload, Clock::time_point now = Clock::now());

  // Loop thread. The next due batch, or when to come back for it; idle when the queue is empty,
  // and the next push reports true. With `hold_partial` (nobody sees the page) only a full batch
  // is due: the rest waits, idle, and pushes report true only when they fill a batch, until a
  // take without it.
  EventBatch take_batch(Clock::time_point now = Clock::now(), bool hold_partial = false);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
  };
  // Consecutive events of one name, their payloads joined by commas.
  struct Run {
    std::string event;
    std::string payloads;  // JSON texts; for BatchForm::json_text escaped for the string literal
  };
  // A batch is cut as its events are pushed, and its texts are joined there too: the loop only
  // adds each run's head. Queued one by one, every event's text was freed on the loop thread,
  // in the emitting thread's malloc arena, and while output streamed the loop waited for that
  // arena's lock some 1,500 times a second.
  struct Batch {
    std::vector<Run> runs;
    std::size_t events = 0;
    std::size_t bytes = 0;  // of event names and payload texts
    Clock::time_point first_queued_at;
  };

  bool full() const;
  std::string recipients_of(std::string_view event) const;

  const BatchLimits limits_;
  const BatchForm form_;
  std::vector<Listener> listeners_;  // in registration order
  std::uint64_t next_listener_id_ = 1;

  std::mutex queue_mutex_;
  std::deque<Batch> queue_;  // only the last one still takes events
  bool draining_ = false;
};

}  // namespace veltrun::shell
