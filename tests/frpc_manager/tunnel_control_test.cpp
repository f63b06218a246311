// frpc_start, frpc_stop, frpc_status and frpc_logs on the process table, with the fake frpc.
#include "frpc_manager/tunnel_control.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/stop_all.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "platform/os_error.hpp"
#include "support.hpp"
#include "support/sync.hpp"
#include "support/wine.hpp"

namespace veltrun::test {
namespace {

namespace fs = std::filesystem;

// The system's codes for the failures below. Where Wine's code differs from the one Windows
// documents, kSomeOsError accepts any system text (real Windows texts cannot be tested here).
constexpr int kSomeOsError = -1;
#ifdef _WIN32
constexpr int kNotADirectory = kSomeOsError;       // Windows: ERROR_PATH_NOT_FOUND; Wine: 183
constexpr int kIsADirectory = 5;                   // ERROR_ACCESS_DENIED
constexpr int kNoSuchProgram = 2;                  // ERROR_FILE_NOT_FOUND
constexpr int kDirectoryAsProgram = kSomeOsError;  // Windows: ERROR_ACCESS_DENIED; Wine: 6
constexpr int kTextAsProgram = 193;                // ERROR_BAD_EXE_FORMAT
#else
constexpr int kNotADirectory = ENOTDIR;
constexpr int kIsADirectory = EISDIR;
constexpr int kNoSuchProgram = ENOENT;
constexpr int kDirectoryAsProgram = EACCES;
constexpr int kTextAsProgram = EACCES;  // a script without the execute bit
#endif

// `text` is `prefix` followed by the system's text for `code`.
void expect_os_error(const std::string& text, const std::string& prefix, int code) {
  if (code == kSomeOsError) {
    EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(")") &&
                text.find(" (os error ") != std::string::npos)
        << text;
  } else {
    EXPECT_EQ(text, prefix + os_error_text(code));
  }
}

bool has_entry(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  return table.entries.contains(id);
}

// A run that printed `lines` lines and ended by itself.
void finished_run(const std::string& id, int lines) {
  ASSERT_TRUE(
      frpc_start(sink(), fake_frpc(), id, script({"lines out " + std::to_string(lines) + " 10"})));
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  ASSERT_TRUE(wait_for_output_readers(10s));
}

using Control = FrpcTest;

TEST_F(Control, UnknownIdIsStoppedWithAnEmptyLogAndGetsNoEntry) {
  const std::string id = unique_id("unknown");
  EXPECT_EQ(frpc_status(id), "stopped");
  EXPECT_TRUE(frpc_logs(id).empty());
  EXPECT_FALSE(has_entry(id));
}

TEST_F(Control, StopOfAnUnknownIdStillSaysStoppedOnceAndAddsNothing) {
  const std::string id = unique_id("unknown-stop");
  frpc_stop(sink(), id);
  const auto events = sink().events_for(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "tunnel:status");
  EXPECT_EQ(events[0].payload, nlohmann::json({{"id", id}, {"status", "stopped"}}));
  EXPECT_FALSE(has_entry(id));
}

TEST_F(Control, StartWritesTheIniAndRunsFrpcOnIt) {
  const std::string id = unique_id("start");
  const auto dir = fresh_dir("start");
  const std::string ini = "\xEF\xBB\xBF?[common]\r\nserver_port = 7000\r\n" +
                          script({"pidfile " + (dir / "pid").string(), "hang"});
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id, ini));

  const auto events = sink().events_for(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, nlohmann::json({{"id", id}, {"status", "running"}}));
  EXPECT_EQ(frpc_status(id), "running");
  EXPECT_TRUE(frpc_logs(id).empty());
  ASSERT_GT(wait_for_pid(dir / "pid"), 0) << "frpc was not started with -c and the ini path";

  const fs::path ini_path = scratch_dir() / "veltrun-configs" / (id + ".ini");
  EXPECT_EQ(read_file(ini_path), ini) << "byte for byte, no BOM added, no line ends changed";
#ifndef _WIN32  // Windows' owner-only access list is the private directory's, tested there
  struct stat st {};
  ASSERT_EQ(::stat(ini_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(ini_path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  {
    TunnelProcessTable& table = init_tunnel_processes();
    std::lock_guard lock(table.mutex);
    EXPECT_EQ(table.entries.at(id).config_path, ini_path);
  }

  frpc_stop(sink(), id);
  EXPECT_TRUE(fs::exists(ini_path)) << "ini files stay after the run";
}

TEST_F(Control, StopEndsTheProcessBeforeItsOnlyStoppedEvent) {
  const std::string id = unique_id("stop");
  const auto dir = fresh_dir("stop");
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id,
                         script({"pidfile " + (dir / "pid").string(), "out hello\\n", "hang"})));
  const long pid = wait_for_pid(dir / "pid");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(sink().wait_for(id, [](const auto& events) { return events.size() == 2; }));

  std::vector<ProcState> state_at_stopped_event;
  sink().set_on_emit([&](const RecordedEvent& e) {
    if (e.payload.value("id", "") == id && e.payload.value("status", "") == "stopped") {
      state_at_stopped_event.push_back(proc_state(pid));
    }
  });
  frpc_stop(sink(), id);
  sink().set_on_emit(nullptr);

  EXPECT_EQ(frpc_status(id), "stopped");
  EXPECT_EQ(proc_state(pid), ProcState::gone) << "terminated and reaped when frpc_stop returns";
  EXPECT_EQ(state_at_stopped_event, std::vector<ProcState>{ProcState::gone});
  ASSERT_TRUE(wait_for_output_readers(10s));
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 1u) << "the readers stay silent";
  ASSERT_EQ(frpc_logs(id).size(), 1u) << "the log is kept after the stop";
  EXPECT_EQ(frpc_logs(id)[0].message, "hello");

  // A second stop has nothing to end but still answers with its own event.
  frpc_stop(sink(), id);
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 2u);
  EXPECT_EQ(frpc_logs(id).size(), 1u);
}

// The status turns "stopped" as soon as frpc_stop has the table, before it may lock the
// child slot and long before frpc has ended; the event waits for the end.
TEST_F(Control, StopShowsStoppedAtOnceButSaysSoOnlyAfterTheEnd) {
  const std::string id = unique_id("stop-order");
  const auto dir = fresh_dir("stop-order");
  ASSERT_TRUE(
      frpc_start(sink(), fake_frpc(), id, script({"pidfile " + (dir / "pid").string(), "hang"})));
  const long pid = wait_for_pid(dir / "pid");
  ASSERT_GT(pid, 0);
  std::shared_ptr<ChildSlot> slot;
  {
    TunnelProcessTable& table = init_tunnel_processes();
    std::lock_guard lock(table.mutex);
    slot = table.entries.at(id).child;
  }

  std::unique_lock held(slot->mutex);  // frpc_stop must wait here for the slot
  std::thread stopping([&] { frpc_stop(sink(), id); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (frpc_status(id) != "stopped" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(frpc_status(id), "stopped");
  EXPECT_EQ(proc_state(pid), ProcState::running);
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 0u);

  held.unlock();
  stopping.join();
  EXPECT_EQ(proc_state(pid), ProcState::gone);
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 1u);
}

TEST_F(Control, StopOfARunThatAlreadyEndedStillSaysStopped) {
  const std::string id = unique_id("ended");
  finished_run(id, 3);
  frpc_stop(sink(), id);
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 2u);  // the readers', then the stop's
  EXPECT_EQ(frpc_logs(id).size(), 3u);
}

#ifndef _WIN32  // the fake forks only here; on Windows the job ends what frpc left at its exit
// frpc forks a child that keeps its output and exits: the child keeps the tunnel open, so it
// shows "running" until it is stopped, and the stop ends the child too.
TEST_F(Control, StopEndsWhatAnExitedFrpcLeftHoldingTheTunnel) {
  const auto run = start_forking_run("forked");
  EXPECT_EQ(frpc_status(run.id), "running") << "its output is still open";

  frpc_stop(sink(), run.id);
  EXPECT_EQ(frpc_status(run.id), "stopped");
  EXPECT_TRUE(wait_until_ended(run.child)) << "the child of frpc outlived the stop";
  EXPECT_TRUE(wait_for_output_readers(10s)) << "the tunnel's output never closed";
  EXPECT_EQ(sink().count(run.id, "tunnel:status", "stopped"), 1u);
  EXPECT_EQ(frpc_logs(run.id).size(), 1u);
  if (proc_state(run.child) == ProcState::running) ::kill(static_cast<pid_t>(run.child), SIGKILL);
}
#endif

TEST_F(Control, RestartReplacesTheLog) {
  const std::string id = unique_id("restart");
  finished_run(id, 50);
  ASSERT_EQ(frpc_logs(id).size(), 50u);

  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id, script({"out second run\\n"})));
  ASSERT_TRUE(sink().wait_for_status(id, "stopped", 2));
  ASSERT_TRUE(wait_for_output_readers(10s));
  ASSERT_EQ(frpc_logs(id).size(), 1u);
  EXPECT_EQ(frpc_logs(id)[0].message, "second run");
}

TEST_F(Control, RestartWhileTheEarlierFrpcLivesEndsItFirstAndSilently) {
  if (testing::running_under_wine()) GTEST_SKIP() << testing::kWineKeepsClosedOutputOpen;
  const std::string id = unique_id("orphan");
  const auto dir = fresh_dir("orphan");
  // The first run closes stdout (so it shows "stopped") but keeps running.
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id,
                         script({"pidfile " + (dir / "first").string(), "close out", "hang"})));
  const long first = wait_for_pid(dir / "first");
  ASSERT_GT(first, 0);
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));

  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id,
                         script({"pidfile " + (dir / "second").string(), "hang"})));
  EXPECT_EQ(proc_state(first), ProcState::gone);
  const long second = wait_for_pid(dir / "second");
  ASSERT_GT(second, 0);
  EXPECT_EQ(proc_state(second), ProcState::running);
  EXPECT_EQ(frpc_status(id), "running");

  std::vector<std::string> statuses;
  for (const auto& e : sink().events_for(id)) statuses.push_back(e.payload.value("status", ""));
  EXPECT_EQ(statuses, (std::vector<std::string>{"running", "stopped", "running"}));
}

TEST_F(Control, RunningComesBeforeStoppedForAFrpcThatEndsAtOnce) {
  for (int i = 0; i < 20; ++i) {
    const std::string id = unique_id("instant");
    ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id, script({"exit 0"})));
    ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
    const auto events = sink().events_for(id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload.value("status", ""), "running");
    EXPECT_EQ(events[1].payload.value("status", ""), "stopped");
  }
}

TEST_F(Control, ReadersOfAnEarlierRunNeverTouchTheCurrentOne) {
  const std::string id = unique_id("generations");
  const auto dir = fresh_dir("generations");
  ASSERT_TRUE(
      frpc_start(sink(), fake_frpc(), id, script({"pidfile " + (dir / "pid").string(), "hang"})));
  ASSERT_GT(wait_for_pid(dir / "pid"), 0);
  std::uint64_t current = 0;
  {
    TunnelProcessTable& table = init_tunnel_processes();
    std::lock_guard lock(table.mutex);
    current = table.entries.at(id).run;
  }
  const std::uint64_t earlier = current - 1;
  EXPECT_FALSE(append_tunnel_log(id, earlier, LogEntry{1, "stale", "info"}));
  mark_tunnel_stopped(sink(), id, earlier);
  EXPECT_TRUE(frpc_logs(id).empty());
  EXPECT_EQ(frpc_status(id), "running");
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 0u);

  EXPECT_TRUE(append_tunnel_log(id, current, LogEntry{1, "fresh", "info"}));
  mark_tunnel_stopped(sink(), id, current);
  EXPECT_EQ(frpc_logs(id).size(), 1u);
  EXPECT_EQ(frpc_status(id), "stopped");
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 1u);
}

// Unawaited starts and stops of one id, in any interleaving: once all have returned, the last
// "tunnel:status" says what frpc_status answers, and a frpc lives exactly when the id runs.
TEST_F(Control, RacingStartsAndStopsOfOneIdEndWithTheEventThatTellsTheStatus) {
  if (testing::running_under_wine()) GTEST_SKIP() << testing::kWineKeepsPipesOfAChildEndedAtStart;
  constexpr int rounds = 40;
  constexpr int threads = 8;
  constexpr int calls_per_thread = 2;
  // Each event leaves at a random moment, so a late one of an earlier call gets its chance.
  sink().set_on_emit([](const RecordedEvent&) {
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  });
  for (int round = 0; round < rounds; ++round) {
    const std::string id = unique_id("status-race");
    testing::Latch all_ready(threads);  // all calls of a round overlap, up to the last ones
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&id, &all_ready, seed = round * threads + t] {
        std::minstd_rand random(static_cast<unsigned>(seed) + 1);
        all_ready.arrive_and_wait();
        for (int i = 0; i < calls_per_thread; ++i) {
          if (random() % 2 == 0) {
            const auto started = frpc_start(sink(), fake_frpc(), id, script({"hang"}));
            EXPECT_TRUE(started) << started.error();
          } else {
            frpc_stop(sink(), id);
          }
        }
      });
    }
    for (auto& worker : workers) worker.join();

    std::string last_event, status;
    std::size_t live = 0;
    const auto settled = [&] {
      last_event.clear();
      for (const auto& e : sink().events_for(id)) {
        if (e.name == "tunnel:status") last_event = e.payload.value("status", "");
      }
      status = frpc_status(id);
      live = 0;
      for (const long pid : child_processes()) live += proc_state(pid) == ProcState::running;
      return last_event == status && live == (status == "running" ? 1u : 0u);
    };
    // Settled at once, unless the current frpc ends by itself (it read its ini file while
    // another start rewrote it): then its reader's "stopped" is still on its way.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    bool consistent = settled();
    while (!consistent && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      consistent = settled();
    }
    ASSERT_TRUE(consistent) << "round " << round << ": last event " << last_event
                            << ", frpc_status " << status << ", live frpc " << live;
    stop_all_tunnels();
    ASSERT_TRUE(wait_for_output_readers(10s));
  }
}

// ---- Failures: each leaves the table (and an existing entry) as it was, and emits nothing.

// The entry of a finished run, so a failed start can be seen to leave it alone.
struct Before {
  std::string id;
  std::size_t events;
};

Before existing_entry(std::string_view stem) {
  Before before{unique_id(stem), 0};
  finished_run(before.id, 2);
  before.events = sink().events_for(before.id).size();
  return before;
}

void expect_unchanged(const Before& before) {
  EXPECT_EQ(frpc_status(before.id), "stopped");
  EXPECT_EQ(frpc_logs(before.id).size(), 2u);
  EXPECT_EQ(sink().events_for(before.id).size(), before.events);
}

TEST_F(Control, EmptyFrpcPathTouchesNothing) {
  const auto tmp = fresh_dir("no-path");
  const auto before = existing_entry("no-path");
  ScopedTmpdir scoped(tmp);
  auto started = frpc_start(sink(), "", before.id, script({"hang"}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "frpc 路径未设置");
  EXPECT_FALSE(fs::exists(tmp / "veltrun-configs"));
  expect_unchanged(before);
}

// A tunnel id names a file on every system and is part of frpc's command line.
TEST_F(Control, IdThatIsNotAPortableFileNameIsRefusedBeforeAnythingIsWritten) {
  const auto tmp = fresh_dir("bad-id");
  ScopedTmpdir scoped(tmp);
  for (const std::string& id : std::vector<std::string>{
           // not a plain name
           "", ".", "..", "a/b", "../escape", "a\\b", "..\\escape", "c:x", std::string("a\0b", 3),
           // outside letters, digits, '-', '_' and '.'
           "a b", "tab\t", "x;y", "$(id)", "`id`", "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "a'b",
           "a%b", "\x7f", "隧道1", "caf\xC3\xA9", "COM\xC2\xB9",
           // a device on Windows, in any case and with any extension
           "CON", "prn", "Aux", "nul", "NUL.txt", "nul.tar.gz", "con.", "COM0", "com9", "LPT1",
           "lpt9.ini"}) {
    auto started = frpc_start(sink(), fake_frpc(), id, script({"hang"}));
    ASSERT_FALSE(started) << id;
    EXPECT_EQ(started.error(), "无效的隧道 ID: " + id);
    EXPECT_FALSE(has_entry(id));
    EXPECT_TRUE(sink().events_for(id).empty());
  }
  EXPECT_FALSE(fs::exists(tmp / "veltrun-configs"));
  EXPECT_TRUE(fs::is_empty(tmp));

  for (const std::string_view id :
       {"3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b", "Tunnel_1-B.2", "...", ".hidden", "a.", "-c",
        "CONSOLE", "CON-1", "COM10", "LPT", "nul_", "auxiliary.ini"}) {
    EXPECT_TRUE(check_tunnel_id(id)) << id;
  }
}

TEST_F(Control, IdWrittenAsShellTextRunsNothing) {
  const auto cwd = fresh_dir("shell-id");
  const fs::path before = fs::current_path();
  fs::current_path(cwd);  // where the command would write
  const std::string id = "x; id > PWNED; #";
  auto started = frpc_start(sink(), "/bin/sh", id, "");
  EXPECT_TRUE(wait_for_output_readers(10s));  // whatever ran has ended
  fs::current_path(before);

  EXPECT_FALSE(fs::exists(cwd / "PWNED")) << "the id ran as a command";
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "无效的隧道 ID: " + id);
}

TEST_F(Control, IniDirectoryThatCannotBeCreated) {
  const auto before = existing_entry("no-dir");
  const auto file = fresh_dir("no-dir") / "a-file";
  std::ofstream(file) << "";
  ScopedTmpdir scoped(file);
  auto started = frpc_start(sink(), fake_frpc(), before.id, script({"hang"}));
  ASSERT_FALSE(started);
  expect_os_error(started.error(), "创建配置目录失败: ", kNotADirectory);
  expect_unchanged(before);
}

#ifndef _WIN32  // Windows' refusal of links and junctions is the private directory's, tested there
TEST_F(Control, IniDirectoryThatIsALinkIsRefused) {
  const auto tmp = fresh_dir("link-dir");
  fs::create_directory(tmp / "planted");
  fs::create_directory_symlink(tmp / "planted", tmp / "veltrun-configs");
  ScopedTmpdir scoped(tmp);
  const std::string id = unique_id("link-dir");
  auto started = frpc_start(sink(), fake_frpc(), id, script({"hang"}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "创建配置目录失败: " + (tmp / "veltrun-configs").string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(tmp / "planted"));
  EXPECT_FALSE(has_entry(id));
}
#endif

TEST_F(Control, IniFileThatCannotBeWritten) {
  const auto before = existing_entry("no-file");
  const auto tmp = fresh_dir("no-file");
  fs::create_directories(tmp / "veltrun-configs" / (before.id + ".ini"));
  { std::ofstream(tmp / "veltrun-configs" / "neighbour.ini") << "keep"; }
  ScopedTmpdir scoped(tmp);
  auto started = frpc_start(sink(), fake_frpc(), before.id, script({"hang"}));
  ASSERT_FALSE(started);
  expect_os_error(started.error(), "写入配置失败: ", kIsADirectory);
  EXPECT_EQ(read_file(tmp / "veltrun-configs" / "neighbour.ini"), "keep");
  expect_unchanged(before);
}

TEST_F(Control, FrpcThatCannotBeStarted) {
  const auto dir = fresh_dir("bad-frpc");
  const auto not_executable = dir / "frpc.txt";
  std::ofstream(not_executable) << "#!/bin/sh\n";  // made without the execute bit

  struct Case {
    fs::path frpc;
    int error;
  };
  for (const auto& c : {Case{dir / "missing", kNoSuchProgram}, Case{dir, kDirectoryAsProgram},
                        Case{not_executable, kTextAsProgram}}) {
    const auto before = existing_entry("bad-frpc");
    const std::string ini = script({"hang"}) + "; " + c.frpc.string();
    auto started = frpc_start(sink(), c.frpc.string(), before.id, ini);
    ASSERT_FALSE(started) << c.frpc;
    expect_os_error(started.error(), "启动 frpc 失败: ", c.error);
    EXPECT_EQ(read_file(scratch_dir() / "veltrun-configs" / (before.id + ".ini")), ini)
        << "the ini file is written before the start fails";
    expect_unchanged(before);
  }
}

#ifndef _WIN32  // Windows' temporary directory is the user's own already
// The ini directory is the user's own: in the runtime directory when there is one of ours,
// else in the temporary directory under a name with the uid, so another user who made
// "veltrun-configs" there first cannot make our starts fail.
TEST_F(Control, IniFilesGoToADirectoryOfTheUsersOwn) {
  const auto tmp = fresh_dir("per-user");
  const auto runtime = tmp / "runtime";
  fs::create_directory(runtime);
  fs::create_directory(tmp / "veltrun-configs");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((tmp / "veltrun-configs").c_str(), 65534, 65534), 0);
  }
  const struct {
    const char* what;
    std::optional<fs::path> runtime;
    fs::path dir;
  } cases[] = {
      {"runtime directory", runtime, runtime / "veltrun-configs"},
      {"no runtime directory", std::nullopt,
       tmp / ("veltrun-configs-" + std::to_string(::geteuid()))},
  };
  for (const auto& c : cases) {
    ScopedTmpdir scoped(tmp);
    c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    const std::string id = unique_id("per-user");
    const std::string ini = script({"exit 0"});
    auto started = frpc_start(sink(), fake_frpc(), id, ini);
    ASSERT_TRUE(started) << c.what << ": " << started.error();
    EXPECT_EQ(read_file(c.dir / (id + ".ini")), ini) << c.what;
    EXPECT_TRUE(sink().wait_for_status(id, "stopped"));
  }
}

// Without a runtime directory, another local user who takes our name in the shared
// temporary directory first must not make every start fail: the ini file goes to a directory
// of ours beside it, and frpc is started on it as ever.
TEST_F(Control, IniFilesGoToAStandInWhenAnotherUserTookTheName) {
  const auto tmp = fresh_dir("taken");
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  const std::string name = "veltrun-configs-" + std::to_string(::geteuid());
  if (::geteuid() == 0) {
    fs::create_directory(tmp / name);
    ASSERT_EQ(::chown((tmp / name).c_str(), 65534, 65534), 0);
  } else {
    fs::create_directory_symlink("/", tmp / name);  // the attacker's second-best
  }
  ScopedTmpdir scoped(tmp);
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string id = unique_id("taken");
  const auto args = fresh_dir("taken-args") / "args";
  const std::string ini = script({"args " + args.string(), "exit 0"});

  auto started = frpc_start(sink(), fake_frpc(), id, ini);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  std::istringstream lines(read_file(args));
  std::string flag, ini_path;
  std::getline(lines, flag);
  std::getline(lines, ini_path);
  EXPECT_EQ(flag, "-c");
  EXPECT_EQ(fs::path(ini_path).filename(), id + ".ini");
  EXPECT_EQ(fs::path(ini_path).parent_path().parent_path(), tmp);
  EXPECT_TRUE(fs::path(ini_path).parent_path().filename().string().starts_with(name + "-"))
      << ini_path;
  EXPECT_EQ(read_file(ini_path), ini);
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_empty(tmp / name)) << "nothing went into theirs";
  }
}
#endif

}  // namespace
}  // namespace veltrun::test
