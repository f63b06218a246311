#pragma once
// The commands of the front end: one row per command, {name, handler}.
//
// A handler runs on a worker thread (or, on the loop lane, the event-loop thread) with the
// call's arguments. It decodes them first, in the order of the command's argument list
// (args.hpp: the first failure is its answer and nothing else happens), then does its work and
// answers compact JSON text or an error text.
// Handlers that need AppState lock it themselves, for as long as their work requires, and
// release it before the answer is formed. Adding a command is one row in command_table.cpp
// (with its lane when it waits on the outside world) and one handler function.
#include <span>
#include <string_view>

#include "lib/command_call.hpp"

namespace veltrun {

// Where a command's task runs. The quick commands share the dispatcher's few workers. One
// that waits on the outside world (the end of a process, the keyring) for as long as that
// takes runs on the waiting lane instead, so its wait never keeps a quick command waiting. A
// request to the cloud service runs on the cloud lane, which is the waiting lane's kind but
// its own, so requests that a service never answers keep neither the workers nor the tunnels'
// starts and stops waiting. A command that only reads memory under a lock that no other
// thread holds across a wait (frpc_status: the process table) runs on the loop lane: on the
// event-loop thread, as it is dispatched, so its answer leaves in the same turn of the loop
// instead of after a hop to a worker and back, two wake-ups that cost more than the read.
enum class CommandLane { quick, waiting, cloud, loop };

struct CommandEntry {
  std::string_view name;
  CommandHandler handler;
  CommandLane lane = CommandLane::quick;
};

// Every command the program has.
std::span<const CommandEntry> command_table();

// The row whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

}  // namespace veltrun
