#pragma once
// TUNNEL_PROCESSES: the table of every tunnel started since the program began, one
// `TunnelProcess` per tunnel id. Created on first use and never destroyed, so the output
// readers, which outlive the commands that started them, can always reach it.
//
// Locks: the table's mutex guards the map and every field of its entries; each entry's child
// slot has its own mutex over the child handle. The only nesting is table, then one slot;
// a start holds its id's start lock (tunnel_control.cpp) outside both.
// Neither is ever held while an event is emitted. The event-loop thread reads the table
// (frpc_status), so no other thread holds the table's mutex across a wait: a slot's child is
// stopped after the table is let go. Only the stop of every tunnel at exit keeps it meanwhile,
// and that runs on the loop thread itself.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "frpc_manager/event_sink.hpp"
#include "platform/process.hpp"
#include "records/records.hpp"

namespace veltrun {

// The frpc child of one run. Emptied, for good, by whoever stops that run.
struct ChildSlot {
  std::mutex mutex;
  std::optional<ChildProcess> child;  // guarded by `mutex`
};

struct TunnelProcess {
  std::string status;                 // "running" or "stopped"
  std::vector<LogEntry> logs;         // every output line of this run, in the order appended
  std::filesystem::path config_path;  // the ini file written for this run
  std::shared_ptr<ChildSlot> child;
  // Which start made this entry. Readers carry the run they belong to, so the output and the
  // end of an earlier run of the same id never reach a later one.
  std::uint64_t run = 0;
};

struct TunnelProcessTable {
  std::mutex mutex;
  std::unordered_map<std::string, TunnelProcess> entries;  // guarded by `mutex`
  std::uint64_t last_run = 0;                              // guarded by `mutex`
  // The number of the latest status change, which orders the status events (status_events).
  std::uint64_t last_change = 0;  // guarded by `mutex`
};

// TUNNEL_PROCESSES. Safe to reach from any number of threads at once, also the first time.
TunnelProcessTable& init_tunnel_processes();

// Appends `entry` to the log of `id` when that entry is still run `run`. False when the id now
// belongs to another run (the line is then dropped); an id without an entry is true.
bool append_tunnel_log(const std::string& id, std::uint64_t run, LogEntry entry);

// Turns run `run` of `id` from "running" to "stopped" and then announces "tunnel:status"
// "stopped"; any other state is left alone, silently.
void mark_tunnel_stopped(EventSink& sink, const std::string& id, std::uint64_t run);

// Takes the child out of `slot`, terminates it and waits until it has ended and been reaped.
// Errors are dropped: an ended process counts as stopped. Returns once the slot is empty.
void stop_child(ChildSlot& slot);

}  // namespace veltrun
