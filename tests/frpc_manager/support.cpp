#include "support.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/stop_all.hpp"
#include "support/proc_state.hpp"

namespace veltrun::test {

void RecordingSink::emit(std::string_view event, nlohmann::json payload) {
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
  static RecordingSink* const instance = new RecordingSink;
  return *instance;
}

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

// TMPDIR and XDG_RUNTIME_DIR point into a scratch directory of this test program before any
// test runs, so the ini directory is <scratch>/veltrun-configs.
class ScratchEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "frpc-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir() = pattern;
    ::setenv("TMPDIR", pattern.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir(), ec);
  }
  static std::filesystem::path& dir() {
    static std::filesystem::path path;
    return path;
  }
};

[[maybe_unused]] const auto* const scratch_environment =
    ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

}  // namespace

const std::filesystem::path& scratch_dir() { return ScratchEnvironment::dir(); }

ScopedTmpdir::ScopedTmpdir(const std::filesystem::path& dir) {
  ::setenv("TMPDIR", dir.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

ScopedTmpdir::~ScopedTmpdir() {
  ::setenv("TMPDIR", scratch_dir().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", scratch_dir().c_str(), 1);
}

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
    if (in >> pid) return pid;
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

ProcState proc_state(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcState::gone;
  return testing::proc_state_letter(pid) == 'Z' ? ProcState::zombie : ProcState::running;
}

std::vector<long> child_processes() {
  std::vector<long> children;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) children.push_back(std::stol(name));
  }
  return children;
}

void FrpcTest::TearDown() {
  sink().set_on_emit(nullptr);
  stop_all_tunnels();
  EXPECT_TRUE(wait_for_output_readers(10s)) << "an output reader is still running";
  EXPECT_TRUE(child_processes().empty()) << "a frpc was left alive or unreaped";
}

}  // namespace veltrun::test
