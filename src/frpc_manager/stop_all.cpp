#include "frpc_manager/stop_all.hpp"

#include <mutex>

#include "frpc_manager/events.hpp"
#include "frpc_manager/tunnel_processes.hpp"

namespace veltrun {

void stop_all_tunnels() {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  for (auto& [id, entry] : table.entries) {
    // Every child still held is stopped, not only those of "running" entries: a run marked
    // "stopped" because one pipe ended may still have a live frpc.
    if (entry.child) stop_child(*entry.child);
    if (entry.status == kStatusRunning) entry.status = kStatusStopped;
  }
}

}  // namespace veltrun
