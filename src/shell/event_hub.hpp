#pragma once
// Events of one page: its listeners, and the queue of emitted events waiting for the loop.
// Any thread may push; the loop thread takes batches, each of which becomes one script that
// calls every listener separately, in emission order. A batch is bounded (event count and
// payload bytes) so a burst of output never keeps the page busy for long: the loop gets its
// turn between batches.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veltrun::shell {

// The page-side function that the batch scripts call (defined by the bridge script).
inline constexpr std::string_view deliver_function = "__veltrun_deliver__";

struct BatchLimits {
  std::size_t max_events = 256;
  std::size_t max_bytes = 64 * 1024;  // of event names and payload text; one event always goes
};

class EventHub {
 public:
  // Loop thread. `handler` is the page's callback handle; returns the new listener's id.
  std::uint64_t listen(std::string event, std::uint64_t handler);
  bool unlisten(std::string_view event, std::uint64_t listener_id);
  // The page went away (reload, navigation): its handles mean nothing any more.
  void clear_listeners();

  // Any thread. True when no batch is pending, so the caller must make the loop take one.
  bool push(std::string event, const nlohmann::json& payload);

  // Loop thread. The script of the next batch ("" when none of its events had a listener), or
  // nothing when the queue is empty: the hub is then idle and the next push reports true.
  std::optional<std::string> take_batch(const BatchLimits& limits = {});

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
  };
  struct Queued {
    std::string event;
    std::string payload;  // JSON text
  };

  std::vector<Listener> listeners_;  // in registration order
  std::uint64_t next_listener_id_ = 1;

  std::mutex queue_mutex_;
  std::deque<Queued> queue_;
  bool draining_ = false;
};

}  // namespace veltrun::shell
