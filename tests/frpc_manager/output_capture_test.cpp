// frpc's output, read through real pipes from the fake frpc: the line rules, the log, the
// "tunnel:log" events and the one "tunnel:status" "stopped" when the run ends.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/tunnel_control.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "support.hpp"
#include "support/wine.hpp"

namespace veltrun::test {
namespace {

std::vector<std::string> messages(const std::vector<LogEntry>& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs) out.push_back(e.message);
  return out;
}

// Keeps the order of the events, so the n-th "tunnel:log" event can be held against the n-th log
// entry.
std::vector<RecordedEvent> named(const std::vector<RecordedEvent>& events, std::string_view name) {
  std::vector<RecordedEvent> out;
  for (const auto& e : events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The doubled backslashes in the commands reach the fake as escapes in plain text, and it writes
// the bytes they stand for: "out a\\r\\nb\\n" makes it print a, CR, LF, b, LF. The expected lines
// hold real bytes.
struct OutputCase {
  const char* name;
  std::vector<std::string> commands;  // the fake's script
  std::vector<std::string> lines;     // the messages of the log, in order
};

// WithParamInterface adds only the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one FrpcTest has.
class OutputLines : public FrpcTest, public ::testing::WithParamInterface<OutputCase> {};

// Each fake writes its bytes and exits; the run's log and events must match line for line.
TEST_P(OutputLines, EveryLineLoggedAndSentThenOneStopped) {
  const auto& c = GetParam();
  const std::string id = unique_id(c.name);
  std::string ini = "[common]\n";
  for (const auto& command : c.commands) ini += "#fake " + command + "\n";

  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id, ini));
  // "stopped" can be sent when the first of the two pipes ends, while the other still has lines to
  // give. The log is complete only once the readers have ended too, so both waits are needed
  // before it is compared.
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  ASSERT_TRUE(wait_for_output_readers(10s));

  const auto logs = frpc_logs(id);
  EXPECT_EQ(messages(logs), c.lines);
  for (const auto& e : logs) {
    EXPECT_EQ(e.level, "info");
    EXPECT_GT(e.timestamp, 1'600'000'000'000u);  // milliseconds, not seconds
  }

  const auto events = sink().events_for(id);
  const auto log_events = named(events, "tunnel:log");
  ASSERT_EQ(log_events.size(), c.lines.size());
  for (std::size_t i = 0; i < log_events.size(); ++i) {
    const auto& payload = log_events[i].payload;
    // Exactly these members; the value tree lists "log"'s keys in ascending order.
    EXPECT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.at("id"), id);
    // The event must carry the very timestamp stored in the log entry, not one taken a moment
    // later.
    EXPECT_EQ(payload.at("log").dump(), nlohmann::json({{"level", "info"},
                                                        {"message", logs[i].message},
                                                        {"timestamp", logs[i].timestamp}})
                                            .dump());
  }
  const auto status_events = named(events, "tunnel:status");
  // Also holds for the silent run and for the one that exits with 3. Only the order among status
  // events is checked here, since a last line may come after "stopped".
  ASSERT_EQ(status_events.size(), 2u);
  EXPECT_EQ(status_events[0].payload, nlohmann::json({{"id", id}, {"status", "running"}}));
  EXPECT_EQ(status_events[1].payload, nlohmann::json({{"id", id}, {"status", "stopped"}}));
  EXPECT_EQ(frpc_status(id), "stopped");
}

// In the invalid UTF-8 case, C0 and AF can neither start nor continue a character, so each gets
// its own U+FFFD. F0 9F 98 is a valid beginning cut short by the LF, so the three bytes together
// get one.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLines,
    ::testing::Values(OutputCase{"crlf_and_lf", {"out a\\r\\nb\\n"}, {"a", "b"}},
                      OutputCase{"one_cr_dropped", {"out a\\r\\r\\n"}, {"a\r"}},
                      OutputCase{"bare_cr_stays", {"out a\\rb\\n"}, {"a\rb"}},
                      OutputCase{"last_line_without_lf", {"out x"}, {"x"}},
                      OutputCase{"only_lf", {"out \\n"}, {""}},
                      OutputCase{"stderr_is_info_too", {"err oops\\n"}, {"oops"}},
                      OutputCase{"utf8_kept",
                                 {"out \xE4\xB8\xAD\xE6\x96\x87 ok\\n"},
                                 {"\xE4\xB8\xAD\xE6\x96\x87 ok"}},
                      OutputCase{"invalid_utf8_replaced",
                                 {"err a\\xc0\\xafb\\n", "err \\xf0\\x9f\\x98\\n", "err c\\n"},
                                 {"a" + R + R + "b", R, "c"}},
                      OutputCase{"escape_sequences_kept",
                                 {"out \\x1b[32mgreen\\x1b[0m\\n"},
                                 {"\x1b[32mgreen\x1b[0m"}},
                      OutputCase{"exit_code_does_not_matter", {"out bye\\n", "exit 3"}, {"bye"}},
                      OutputCase{"silent_run", {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FrpcTest, LineOfHundredThousandBytesIsOneEntry) {
  const std::string id = unique_id("long-line");
  // The first command writes no LF, so the 100,000 bytes stay one open line until the second
  // command ends it. A Linux pipe holds 65,536 bytes by default, so the fake can finish only while
  // its output is being read.
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id, script({"repeat out 100000 y", "out \\n"})));
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  ASSERT_TRUE(wait_for_output_readers(10s));
  const auto logs = frpc_logs(id);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, std::string(100'000, 'y'));
}

TEST_F(FrpcTest, LinesOfOnePipeKeepTheirOrder) {
  const std::string id = unique_id("order");
  ASSERT_TRUE(
      frpc_start(sink(), fake_frpc(), id, script({"lines out 5000 20", "lines err 5000 20"})));
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  ASSERT_TRUE(wait_for_output_readers(10s));

  const auto logs = frpc_logs(id);
  ASSERT_EQ(logs.size(), 10'000u);
  // Both pipes count 0..4999; within the log each count must appear in order, twice.
  std::vector<int> next(2, 0);
  // The entries do not say which pipe they came from, so each number is given to whichever count
  // expects it. For 0, 1, 0, 2, 1 the first count takes 0, 1 and 2, the second takes 0 and 1. If
  // both expect the same number, the choice makes no difference. A lost, repeated or swapped line
  // fits neither count and fails.
  for (const auto& e : logs) {
    const int n = std::stoi(e.message);
    const std::size_t pipe = n == next[0] ? 0 : 1;
    ASSERT_EQ(n, next[pipe]) << "out of order";
    ++next[pipe];
  }
  const auto log_events = named(sink().events_for(id), "tunnel:log");
  EXPECT_EQ(log_events.size(), 10'000u);
}

// A stray byte in frpc's log must not end the reading: frpc would run on unseen, shown as
// stopped, and die of SIGPIPE at its next write.
TEST_F(FrpcTest, InvalidUtf8IsLoggedWithReplacementsAndTheRunGoesOn) {
  const std::string id = unique_id("bad-utf8");
  const auto dir = fresh_dir("bad-utf8");
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id,
                         script({"pidfile " + (dir / "pid").string(),
                                 "out before\\n\\xff\\xfe\\nmid \\xe4\\xb8 line\\n",
                                 "await " + (dir / "go").string(), "out after\\n", "hang"})));
  const long pid = wait_for_pid(dir / "pid");
  ASSERT_GT(pid, 0);
  // Four events are "running" and the three lines before the await. Waiting for them first proves
  // that the bad bytes were already read when the fake is allowed to write again.
  ASSERT_TRUE(sink().wait_for(id, [](const auto& events) { return events.size() == 4; }));

  // Opening the stream creates the file, which is what the fake waits for; its content does not
  // matter.
  std::ofstream(dir / "go") << "";  // frpc writes again, into the same pipe
  ASSERT_TRUE(sink().wait_for(id, [](const auto& events) {
    return !events.empty() && events.back().name == "tunnel:log" &&
           events.back().payload.at("log").at("message") == "after";
  }));
  // FF and FE are replaced one by one, while E4 B8, a character cut short, becomes a single
  // U+FFFD. The space after it is kept.
  EXPECT_EQ(messages(frpc_logs(id)),
            (std::vector<std::string>{"before", R + R, "mid " + R + " line", "after"}));
  EXPECT_EQ(frpc_status(id), "running");
  // The fake hangs after "after", so both pipes are still open and nothing may have marked the run
  // as stopped.
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 0u);
  EXPECT_EQ(proc_state(pid), ProcState::running) << "frpc still writes into a read pipe";
}

TEST_F(FrpcTest, ClosingOnePipeMarksStoppedWhileTheOtherIsStillRead) {
  if (testing::running_under_wine()) GTEST_SKIP() << testing::kWineKeepsClosedOutputOpen;
  const std::string id = unique_id("one-pipe");
  const auto dir = fresh_dir("one-pipe");
  // "close out" ends one pipe while the process lives on. The await holds back the line on the
  // other pipe until the test has seen "stopped", so "later" can only come from a reader that went
  // on after that.
  ASSERT_TRUE(frpc_start(sink(), fake_frpc(), id,
                         script({"pidfile " + (dir / "pid").string(), "close out",
                                 "await " + (dir / "go").string(), "err later\\n", "hang"})));
  ASSERT_TRUE(sink().wait_for_status(id, "stopped"));
  std::ofstream(dir / "go") << "";
  // Before "later" arrives the newest event is the "stopped" status, so a log event in last place
  // means that the line came through.
  ASSERT_TRUE(sink().wait_for(id, [](const auto& events) {
    return !events.empty() && events.back().name == "tunnel:log";
  }));
  EXPECT_EQ(messages(frpc_logs(id)), (std::vector<std::string>{"later"}));
  // The fake still hangs at this point; the fixture's TearDown ends it.
  EXPECT_EQ(sink().count(id, "tunnel:status", "stopped"), 1u);
}

}  // namespace
}  // namespace veltrun::test
