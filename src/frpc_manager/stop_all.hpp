#pragma once
// stop_all_tunnels: at exit, terminate and reap every frpc the program started, so none
// outlives it. Entries that were "running" become "stopped"; logs, ini files and the table's
// entries stay. Emits no event and never fails.
//
// It holds the table lock across all terminations (table, then one child slot at a time), so
// readers and commands wait meanwhile and then find "stopped".
namespace veltrun {

void stop_all_tunnels();

}  // namespace veltrun
