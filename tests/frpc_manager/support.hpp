#pragma once
// Shared by the frpc supervision tests: a recording sink that lives as long as the process
// (like the shell's), a scratch temporary directory, the fake frpc and its scripts.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frpc_manager/event_sink.hpp"
#include "support/temp_dir.hpp"

namespace veltrun::test {

using namespace std::chrono_literals;

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, nlohmann::json payload) noexcept override;

  // Runs on the emitting thread, before the event is recorded (nullptr: nothing).
  void set_on_emit(std::function<void(const RecordedEvent&)> hook);

  std::vector<RecordedEvent> events_for(const std::string& id) const;
  std::size_t count(const std::string& id, std::string_view name,
                    std::optional<std::string_view> status = std::nullopt) const;
  // Waits until `pred` holds over the events of `id`; false after the timeout.
  bool wait_for(const std::string& id,
                const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                std::chrono::milliseconds timeout = 10s) const;
  bool wait_for_status(const std::string& id, std::string_view status, std::size_t n = 1) const;

 private:
  struct PerId {
    std::vector<RecordedEvent> events;
    std::map<std::string, std::size_t> statuses;  // "tunnel:status" events by status
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, PerId> by_id_;
  std::function<void(const RecordedEvent&)> on_emit_;
};

// The one sink of the test program: readers may outlive a test, never the process.
RecordingSink& sink();

// A tunnel id no other test (or repetition) uses.
std::string unique_id(std::string_view stem);

std::string fake_frpc();

// An ini text whose "#fake" lines are the fake frpc's script.
std::string script(std::initializer_list<std::string_view> commands);

// The scratch directory that TMPDIR and XDG_RUNTIME_DIR point at for the whole test program;
// the ini files go to its "veltrun-configs".
const std::filesystem::path& scratch_dir();

// Points TMPDIR and XDG_RUNTIME_DIR elsewhere for one test.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::filesystem::path& dir);
  ~ScopedTmpdir();
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;
};

// A fresh empty directory under the scratch directory.
std::filesystem::path fresh_dir(std::string_view stem);

// Waits for the fake's pidfile and reads it; -1 after the timeout.
long wait_for_pid(const std::filesystem::path& pidfile, std::chrono::milliseconds timeout = 10s);

#ifndef _WIN32
// A run whose fake forks a child that keeps the output streams, prints "up" and exits, so the
// child alone holds the tunnel open; returned once the fake itself has exited. POSIX only,
// like the fake's fork.
struct ForkedRun {
  std::string id;
  long frpc = -1;
  long child = -1;
};
ForkedRun start_forking_run(std::string_view stem);
#endif

// The system half: support_posix.cpp, win32/support_win32.cpp.

// zombie: ended but not reaped (POSIX only: an ended Windows process is gone).
enum class ProcState { running, zombie, gone };
ProcState proc_state(long pid);

// The processes this test program started that still exist, zombies included (Windows lists
// only running ones).
std::vector<long> child_processes();

// Waits until `pid` no longer runs (gone, or a zombie nobody reaps); false after the timeout.
bool wait_until_ended(long pid, std::chrono::milliseconds timeout = 10s);

// Points the directories the ini directory is made in at `dir`: TMPDIR and XDG_RUNTIME_DIR on
// POSIX, TMP and TEMP on Windows.
void point_temp_dirs_at(const std::filesystem::path& dir);

using testing::read_file;

// Every test leaves no frpc and no reader behind.
class FrpcTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

}  // namespace veltrun::test
