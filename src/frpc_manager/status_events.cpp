#include "frpc_manager/status_events.hpp"

#include <mutex>
#include <unordered_map>

#include "frpc_manager/events.hpp"

namespace veltrun {
namespace {

struct Announced {
  std::mutex mutex;
  std::unordered_map<std::string, std::uint64_t> last_change;  // guarded by `mutex`
};

// Never destroyed, like the table: a reader may announce while the program exits.
Announced& announced() {
  static Announced* const instance = new Announced;
  return *instance;
}

}  // namespace

void announce_status(EventSink& sink, const std::string& id, std::string_view status,
                     std::uint64_t change) noexcept {
  try {
    Announced& state = announced();
    std::lock_guard lock(state.mutex);
    std::uint64_t& last = state.last_change[id];
    if (change <= last) return;
    last = change;
    sink.emit(kTunnelStatusEvent, tunnel_status_payload(id, status));
  } catch (...) {
    // Out of memory for the number or the payload (the sink itself never throws): the event
    // is lost, as one the sink cannot deliver is.
  }
}

}  // namespace veltrun
