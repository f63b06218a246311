// stop_all_tunnels at exit: every frpc ends and is reaped, nothing is emitted, logs and ini
// files stay. Also the table under many concurrent starts and stops.
#include "frpc_manager/stop_all.hpp"

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/tunnel_control.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "platform/process.hpp"
#include "support.hpp"
#include "support/wine.hpp"

namespace veltrun::test {
namespace {

namespace fs = std::filesystem;

struct Hanging {
  std::string id;
  long pid;
};

// A started fake that prints one line and then runs until killed.
Hanging start_hanging(std::string_view stem,
                      std::initializer_list<std::string_view> before_hang = {}) {
  Hanging run{unique_id(stem), -1};
  const auto pidfile = fresh_dir(stem) / "pid";
  // The line goes out before the pid, so it is in the pipe whenever the test may stop it.
  std::string ini = script({"out up\\n", "pidfile " + pidfile.string()});
  for (const auto command : before_hang) ini += "#fake " + std::string(command) + "\n";
  ini += "#fake hang\n";
  EXPECT_TRUE(frpc_start(sink(), fake_frpc(), run.id, ini));
  run.pid = wait_for_pid(pidfile);
  EXPECT_GT(run.pid, 0);
  return run;
}

std::size_t status_events(const std::string& id) { return sink().count(id, "tunnel:status"); }

using StopAll = FrpcTest;

TEST_F(StopAll, EndsEveryFrpcSilentlyAndKeepsLogsAndIniFiles) {
  const auto a = start_hanging("all-a");
  const auto b = start_hanging("all-b");
  const std::string done = unique_id("all-done");
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), done, script({"out bye\\n"})));
  // running, the line, stopped (the line may come last: the other pipe can end first)
  ASSERT_TRUE(sink().wait_for(done, [](const auto& events) { return events.size() == 3; }));
  for (const auto* id : {&a.id, &b.id}) {
    ASSERT_TRUE(sink().wait_for(*id, [](const auto& events) { return events.size() == 2; }));
  }
  const std::size_t events_a = sink().events_for(a.id).size();
  const std::size_t events_b = sink().events_for(b.id).size();
  const std::size_t events_done = sink().events_for(done).size();

  stop_all_tunnels();

  EXPECT_EQ(proc_state(a.pid), ProcState::gone);
  EXPECT_EQ(proc_state(b.pid), ProcState::gone);
  EXPECT_TRUE(child_processes().empty()) << "every frpc ended and reaped on return";
  for (const auto* id : {&a.id, &b.id, &done}) EXPECT_EQ(frpc_status(*id), "stopped");
  ASSERT_TRUE(wait_for_output_readers(10s));
  EXPECT_EQ(sink().events_for(a.id).size(), events_a) << "no event at all";
  EXPECT_EQ(sink().events_for(b.id).size(), events_b);
  EXPECT_EQ(sink().events_for(done).size(), events_done);
  for (const auto* id : {&a.id, &b.id, &done}) {
    EXPECT_EQ(frpc_logs(*id).size(), 1u) << *id;
    EXPECT_TRUE(fs::exists(scratch_dir() / "veltrun-configs" / (*id + ".ini")));
  }
  {
    TunnelProcessTable& table = init_tunnel_processes();
    std::lock_guard lock(table.mutex);
    for (const auto* id : {&a.id, &b.id, &done}) {
      std::lock_guard slot(table.entries.at(*id).child->mutex);
      EXPECT_FALSE(table.entries.at(*id).child->child) << "slot emptied";
    }
  }
  stop_all_tunnels();  // a second call finds nothing to do
}

TEST_F(StopAll, AlsoEndsAFrpcWhoseRunShowsStoppedButStillLives) {
  if (testing::running_under_wine()) GTEST_SKIP() << testing::kWineKeepsClosedOutputOpen;
  // One pipe closed: the run shows "stopped" although frpc keeps running.
  const auto half = start_hanging("half", {"close out"});
  ASSERT_TRUE(sink().wait_for_status(half.id, "stopped"));
  ASSERT_EQ(proc_state(half.pid), ProcState::running);

  stop_all_tunnels();
  EXPECT_EQ(proc_state(half.pid), ProcState::gone) << "no frpc may outlive the program";
  EXPECT_EQ(status_events(half.id), 2u);  // its running and its own stopped, nothing new
}

#ifndef _WIN32  // the fake forks only here; on Windows the job ends what frpc left at its exit
TEST_F(StopAll, AlsoEndsWhatAnExitedFrpcLeftHoldingTheTunnel) {
  const auto run = start_forking_run("all-forked");
  ASSERT_EQ(frpc_status(run.id), "running");

  stop_all_tunnels();
  EXPECT_TRUE(wait_until_ended(run.child)) << "the child of frpc outlived the program";
  EXPECT_EQ(frpc_status(run.id), "stopped");
  EXPECT_TRUE(wait_for_output_readers(10s)) << "the tunnel's output never closed";
  EXPECT_EQ(status_events(run.id), 1u) << "its running, nothing new";
  if (proc_state(run.child) == ProcState::running) ::kill(static_cast<pid_t>(run.child), SIGKILL);
}
#endif

// "running" entries whose frpc is not there to kill: the slot is empty, or the frpc already
// exited and its readers have not yet marked the run.
TEST_F(StopAll, RunningEntryWithoutALiveFrpcJustBecomesStopped) {
  const std::string empty = unique_id("empty-slot");
  const std::string exited = unique_id("exited");
  auto spawned = spawn_process(fake_frpc(), {"-c", "/nonexistent.ini"});  // exits at once
  ASSERT_TRUE(spawned) << spawned.error();
  ASSERT_TRUE(spawned->child.wait());
  auto exited_slot = std::make_shared<ChildSlot>();
  exited_slot->child.emplace(std::move(spawned->child));
  {
    TunnelProcessTable& table = init_tunnel_processes();
    std::lock_guard lock(table.mutex);
    table.entries[empty] = TunnelProcess{
        "running", {}, "/nowhere.ini", std::make_shared<ChildSlot>(), ++table.last_run};
    table.entries[exited] =
        TunnelProcess{"running", {}, "/nowhere.ini", exited_slot, ++table.last_run};
  }
  stop_all_tunnels();
  for (const auto* id : {&empty, &exited}) {
    EXPECT_EQ(frpc_status(*id), "stopped");
    EXPECT_TRUE(sink().events_for(*id).empty());
  }
  std::lock_guard slot(exited_slot->mutex);
  EXPECT_FALSE(exited_slot->child);
}

// Many tunnels started and stopped at once from several threads: afterwards the table is
// consistent and no frpc is left.
TEST_F(StopAll, ConcurrentStartsAndStopsLeaveAConsistentTableAndNoProcess) {
  constexpr int threads = 8;
  constexpr int per_thread = 6;
  std::mutex mutex;
  std::vector<Hanging> started;
  std::vector<std::string> stopped_by_command;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const auto run = start_hanging("many");
        const bool stop_now = (i + t) % 2 == 0;
        if (stop_now) frpc_stop(sink(), run.id);
        std::lock_guard lock(mutex);
        started.push_back(run);
        if (stop_now) stopped_by_command.push_back(run.id);
      }
    });
  }
  for (auto& w : workers) w.join();

  for (const auto& run : started) {
    const bool stopped = std::find(stopped_by_command.begin(), stopped_by_command.end(), run.id) !=
                         stopped_by_command.end();
    EXPECT_EQ(frpc_status(run.id), stopped ? "stopped" : "running") << run.id;
    EXPECT_EQ(proc_state(run.pid), stopped ? ProcState::gone : ProcState::running) << run.id;
  }
  stop_all_tunnels();
  ASSERT_TRUE(wait_for_output_readers(10s));
  for (const auto& run : started) {
    EXPECT_EQ(proc_state(run.pid), ProcState::gone) << run.id;
    EXPECT_EQ(frpc_status(run.id), "stopped");
    EXPECT_EQ(frpc_logs(run.id).size(), 1u);
    EXPECT_EQ(sink().count(run.id, "tunnel:status", "running"), 1u);
    const bool stopped = std::find(stopped_by_command.begin(), stopped_by_command.end(), run.id) !=
                         stopped_by_command.end();
    EXPECT_EQ(sink().count(run.id, "tunnel:status", "stopped"), stopped ? 1u : 0u) << run.id;
  }
}

// Starts of one id racing each other: each rewrites the ini file, yet the last one runs and no
// earlier frpc stays alive.
TEST_F(StopAll, RacingStartsOfOneIdLeaveOnlyTheCurrentFrpc) {
  const std::string id = unique_id("race");
  const auto dir = fresh_dir("race");
  constexpr int threads = 4;
  constexpr int per_thread = 5;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const auto pidfile = dir / (std::to_string(t) + "-" + std::to_string(i));
        auto started =
            frpc_start(sink(), fake_frpc(), id, script({"pidfile " + pidfile.string(), "hang"}));
        EXPECT_TRUE(started) << started.error();
      }
    });
  }
  for (auto& w : workers) w.join();

  // Every start has returned, so every frpc but the current one was ended and reaped.
  EXPECT_EQ(child_processes().size(), 1u);
  EXPECT_EQ(frpc_status(id), "running");
  stop_all_tunnels();
  EXPECT_TRUE(child_processes().empty());
}

}  // namespace
}  // namespace veltrun::test
