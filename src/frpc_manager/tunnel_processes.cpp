#include "frpc_manager/tunnel_processes.hpp"

#include "frpc_manager/events.hpp"
#include "frpc_manager/status_events.hpp"

namespace veltrun {

TunnelProcessTable& init_tunnel_processes() {
  // Never destroyed: reader threads may still be finishing while the program exits.
  static TunnelProcessTable* const TUNNEL_PROCESSES = new TunnelProcessTable;
  return *TUNNEL_PROCESSES;
}

bool append_tunnel_log(const std::string& id, std::uint64_t run, LogEntry entry) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  const auto found = table.entries.find(id);
  if (found == table.entries.end()) return true;
  if (found->second.run != run) return false;
  found->second.logs.push_back(std::move(entry));
  return true;
}

void mark_tunnel_stopped(EventSink& sink, const std::string& id, std::uint64_t run) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::uint64_t change = 0;
  {
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(id);
    if (found == table.entries.end() || found->second.run != run ||
        found->second.status != kStatusRunning) {
      return;
    }
    found->second.status = kStatusStopped;
    change = ++table.last_change;
  }
  announce_status(sink, id, kStatusStopped, change);
}

void stop_child(ChildSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<ChildProcess> child = std::exchange(slot.child, std::nullopt);
  if (child) {
    (void)child->terminate();  // a failed request still waits: the process may end by itself
    (void)child->wait();
  }
  // The handle is released here, before the slot lock.
}

}  // namespace veltrun
