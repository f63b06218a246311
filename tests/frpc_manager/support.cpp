/*
 * Records the events that tunnels emit and gives the tests what they need to run a scripted fake
 * frpc. Events are filed by tunnel id in one shared sink, where a test can wait for them while
 * reader threads add more. A global environment makes a scratch directory before the first test
 * and points the temporary directories at it, so ini files, pid files and fresh directories all
 * land there. Process states cannot be waited for through the sink, so those helpers poll. After
 * each test the fixture ends what still runs and checks that no reader or process is left.
 */
#include "support.hpp"

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/stop_all.hpp"
#include "frpc_manager/tunnel_control.hpp"

namespace veltrun::test {

// The hook is copied under the lock but called without it, so it may use the sink itself. It runs
// before the event is stored: while a hook blocks, no waiter sees that event. As this is noexcept,
// an exception from the hook or from the JSON access ends the program.
void RecordingSink::emit(std::string_view event, nlohmann::json payload) noexcept {
  RecordedEvent recorded{std::string(event), std::move(payload)};
  std::function<void(const RecordedEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_emit_;
  }
  if (hook) hook(recorded);
  const std::string id =
      recorded.payload.is_object() ? recorded.payload.value("id", "") : std::string();
  std::lock_guard lock(mutex_);
  PerId& mine = by_id_[id];
  // Must read the payload before the next line moves it away.
  if (recorded.name == "tunnel:status") ++mine.statuses[recorded.payload.value("status", "")];
  mine.events.push_back(std::move(recorded));
  changed_.notify_all();
}

void RecordingSink::set_on_emit(std::function<void(const RecordedEvent&)> hook) {
  std::lock_guard lock(mutex_);
  on_emit_ = std::move(hook);
}

std::vector<RecordedEvent> RecordingSink::events_for(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? std::vector<RecordedEvent>{} : found->second.events;
}

std::size_t RecordingSink::count(const std::string& id, std::string_view name,
                                 std::optional<std::string_view> status) const {
  std::size_t n = 0;
  for (const auto& e : events_for(id)) {
    if (e.name != name) continue;
    if (status && e.payload.value("status", "") != *status) continue;
    ++n;
  }
  return n;
}

// pred runs with mutex_ held, so it must look only at the vector it is given and not call back
// into the sink. An id without events gives it an empty vector, so it must check before using
// back().
bool RecordingSink::wait_for(const std::string& id,
                             const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                             std::chrono::milliseconds timeout) const {
  static const std::vector<RecordedEvent> none;
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto found = by_id_.find(id);
    return pred(found == by_id_.end() ? none : found->second.events);
  });
}

// Counts instead of looking at the newest event, so a status that was already followed by others
// still satisfies the wait. Even with n = 0 the status must have been seen once.
bool RecordingSink::wait_for_status(const std::string& id, std::string_view status,
                                    std::size_t n) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, 10s, [&] {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return false;
    const auto counted = found->second.statuses.find(std::string(status));
    return counted != found->second.statuses.end() && counted->second >= n;
  });
}

RecordingSink& sink() {
  // Never deleted, so a thread that emits while the program exits still finds a live sink.
  static RecordingSink* const instance = new RecordingSink;
  return *instance;
}

// One counter serves all stems and is atomic, so threads asking for the same stem at once get
// different ids, such as "many-7" and "many-8".
std::string unique_id(std::string_view stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + "-" + std::to_string(++counter);
}

std::string fake_frpc() { return FAKE_FRPC_PATH; }

std::string script(std::initializer_list<std::string_view> commands) {
  std::string text = "[common]\nserver_addr = 127.0.0.1\n";
  for (const auto command : commands) {
    text += "#fake ";
    text += command;
    text += '\n';
  }
  return text;
}

namespace {

// The temporary directories point into a scratch directory of this test program before any
// test runs, so the ini directory is <scratch>/veltrun-configs.
class ScratchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch() = std::make_unique<testing::TempDir>();
    point_temp_dirs_at(dir());
  }
  void TearDown() override { scratch().reset(); }
  static const std::filesystem::path& dir() { return scratch()->path(); }

 private:
  // A static inside a function is made at first use, whatever the order of initialization between
  // source files. Outside SetUp and TearDown the pointer is null, and dir() must not be called.
  static std::unique_ptr<testing::TempDir>& scratch() {
    static std::unique_ptr<testing::TempDir> made;
    return made;
  }
};

// The variable exists only so that its initializer registers the environment before main runs.
// GoogleTest owns and deletes the object.
[[maybe_unused]] const auto* const scratch_environment =
    ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

}  // namespace

const std::filesystem::path& scratch_dir() { return ScratchEnvironment::dir(); }

ScopedTmpdir::ScopedTmpdir(const std::filesystem::path& dir) { point_temp_dirs_at(dir); }

// Goes back to the scratch directory, not to the previous value, so an outer ScopedTmpdir loses
// its effect when an inner one ends.
ScopedTmpdir::~ScopedTmpdir() { point_temp_dirs_at(scratch_dir()); }

std::filesystem::path fresh_dir(std::string_view stem) {
  auto dir = scratch_dir() / unique_id(stem);
  std::filesystem::create_directories(dir);
  return dir;
}

long wait_for_pid(const std::filesystem::path& pidfile, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(pidfile);
    long pid = -1;
    // Fails while the file is missing or still empty, and is then tried again.
    if (in >> pid) return pid;
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

bool wait_until_ended(long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (proc_state(pid) == ProcState::running) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

#ifndef _WIN32
ForkedRun start_forking_run(std::string_view stem) {
  ForkedRun run{unique_id(stem)};
  const auto dir = fresh_dir(stem);
  EXPECT_TRUE(frpc_start(sink(), fake_frpc(), run.id,
                         script({"pidfile " + (dir / "frpc").string(),
                                 "fork " + (dir / "child").string(), "out up\\n", "exit 0"})));
  run.frpc = wait_for_pid(dir / "frpc");
  run.child = wait_for_pid(dir / "child");
  EXPECT_GT(run.child, 0);
  EXPECT_TRUE(run.frpc > 0 && wait_until_ended(run.frpc)) << "the fake did not exit";
  // Exactly two events: the forked child still holds the output open, so no "stopped" has
  // followed.
  EXPECT_TRUE(sink().wait_for(run.id, [](const auto& events) { return events.size() == 2; }))
      << "no \"running\" and \"up\"";
  return run;
}
#endif

void FrpcTest::TearDown() {
  // The hook goes first, as it may refer to locals of the finished test. Tunnels are stopped
  // before the readers are awaited, because a hanging fake would keep its pipes open and the
  // readers waiting.
  sink().set_on_emit(nullptr);
  stop_all_tunnels();
  EXPECT_TRUE(wait_for_output_readers(10s)) << "an output reader is still running";
  EXPECT_TRUE(child_processes().empty()) << "a frpc was left alive or unreaped";
}

}  // namespace veltrun::test
