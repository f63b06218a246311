// The eight frpc commands through the dispatcher: argument decoding, the answers as JSON, the
// frpc path in AppState and its poisoned lock.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frpc_manager/output_reader.hpp"
#include "lib/dispatcher.hpp"
#include "platform/os_error.hpp"
#include "support.hpp"

namespace veltrun::test {
namespace {

namespace fs = std::filesystem;

// A path with a leading space names nothing: Windows reads it as a relative path whose
// directory is missing.
#ifdef _WIN32
constexpr int kNoSuchPath = 3;  // ERROR_PATH_NOT_FOUND
#else
// ENOENT covers a missing file and a missing directory alike, so this branch needs no separate
// code for the directory case.
constexpr int kNoSuchPath = ENOENT;
#endif

// Runs each command through a real dispatcher over fresh data and resource directories, with no
// frpc path set at the start. Tests go through call(), which turns a reply into one comparable
// JSON value, or through call_raw() where the reply's exact text matters. Events that the commands
// emit land in the base fixture's sink().
class Commands : public FrpcTest {
 protected:
  Commands() : state_(AppState{.frpc_path = "", .store = ConfigStore(fresh_dir("data"))}) {
    resources_ = fresh_dir("resources");
    dispatcher_ = std::make_unique<CommandDispatcher>(
        CommandContext{.state = state_, .events = sink(), .resource_dir = resources_});
  }

  // The reply's JSON: the answer, or {"rejected": text}.
  nlohmann::json call(const std::string& name,
                      const nlohmann::json& args = nlohmann::json::object()) {
    // Wrapping a refusal in an object keeps it apart from an answer with the same text: a command
    // that answers "x" gives the string "x", one refused with "x" gives {"rejected":"x"}.
    const shell::CallOutcome r = call_raw(name, args);
    const auto json = nlohmann::json::parse(r.json);
    return r.ok ? json : nlohmann::json{{"rejected", json}};
  }

  // Sends one call and blocks until its reply arrives. The responder holds a reference to the
  // local promise, so this function must not return while a reply is still due. A second reply to
  // the same call would make set_value throw std::future_error.
  shell::CallOutcome call_raw(const std::string& name, const nlohmann::json& args) {
    std::promise<shell::CallOutcome> reply;
    auto future = reply.get_future();
    CommandCall c{.name = name,
                  .args = args,
                  .respond = shell::Responder(
                      [&reply](shell::CallOutcome r) { reply.set_value(std::move(r)); }, name)};
    dispatcher_->dispatch_command(std::move(c));
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no reply";
      std::abort();  // the pending task still refers to the promise
    }
    return future.get();
  }

  static nlohmann::json rejected(const std::string& text) { return {{"rejected", text}}; }

  // Throws while the guard is alive, so that unwinding releases the lock with an exception in
  // flight. The guard therefore has to be declared inside the try block. A failing ASSERT_TRUE
  // leaves only this helper, and the calling test carries on.
  void poison() {
    try {
      auto guard = state_.lock();
      throw std::runtime_error("a task failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state_.poisoned());
  }

  // The dispatcher works on this very object, which is why poison() can affect later commands. It
  // is declared before dispatcher_ so that it is destroyed after it.
  AppStateMutex state_;
  fs::path resources_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(Commands, AllEightAreDispatched) {
  for (const char* name : {"frpc_start", "frpc_stop", "frpc_status", "frpc_logs", "frpc_set_path",
                           "frpc_get_path", "frpc_check_binary", "frpc_resolve_bundled"}) {
    // Only the unknown-command text counts as a failure here. With empty arguments frpc_start, for
    // example, is refused for its missing id, and that already proves it was found.
    EXPECT_NE(call(name, nlohmann::json::object()),
              rejected("Command " + std::string(name) + " not found"))
        << name;
  }
}

TEST_F(Commands, ATunnelRunEndToEnd) {
  const std::string id = unique_id("cmd-run");
  ASSERT_EQ(call("frpc_set_path", {{"path", fake_frpc()}}), nullptr);
  ASSERT_EQ(call("frpc_start",
                 {{"id", id}, {"iniContent", script({"out one\\n", "err two\\n", "hang"})}}),
            nullptr);
  EXPECT_EQ(call("frpc_status", {{"id", id}}), "running");
  // The logs are read only after three events have arrived; asked right after the start, they
  // might not hold both lines yet.
  ASSERT_TRUE(sink().wait_for(id, [](const auto& events) { return events.size() == 3; }));

  // Parsing into nlohmann::json sorts an object's members by name, so their order can only be
  // checked on the raw text. The parsed copy supplies the values from which each expected fragment
  // is rebuilt.
  const shell::CallOutcome raw = call_raw("frpc_logs", {{"id", id}});
  ASSERT_TRUE(raw.ok);
  const auto logs = nlohmann::json::parse(raw.json);
  ASSERT_EQ(logs.size(), 2u);
  for (const auto& entry : logs) {
    // The answer lists each entry's members in declaration order, compact.
    const std::string expected =
        "{\"timestamp\":" + std::to_string(entry.at("timestamp").get<std::uint64_t>()) +
        ",\"message\":" + entry.at("message").dump() + ",\"level\":\"info\"}";
    EXPECT_NE(raw.json.find(expected), std::string::npos) << raw.json;
  }

  EXPECT_EQ(call("frpc_stop", {{"id", id}}), nullptr);
  EXPECT_EQ(call("frpc_status", {{"id", id}}), "stopped");
  // Stopping a tunnel keeps its two log entries, while an id that never ran gets an empty array
  // and no refusal.
  EXPECT_EQ(call("frpc_logs", {{"id", id}}).size(), 2u);
  EXPECT_EQ(call("frpc_logs", {{"id", unique_id("never")}}), nlohmann::json::array());
}

TEST_F(Commands, ArgumentsAreDecodedInOrderBeforeAnythingRuns) {
  // With a usable path set, the refusals below can't come from a missing frpc, and a start that
  // slipped through would have a program to run.
  ASSERT_EQ(call("frpc_set_path", {{"path", fake_frpc()}}), nullptr);
  const std::string id = unique_id("cmd-args");
  EXPECT_EQ(call("frpc_start", {{"iniContent", "x"}}),
            rejected("invalid args `id` for command `frpc_start`: command frpc_start missing "
                     "required key id"));
  const auto no_ini = call("frpc_start", {{"id", id}});
  EXPECT_EQ(no_ini,
            rejected("invalid args `iniContent` for command `frpc_start`: command frpc_start "
                     "missing required key iniContent"));
  // For values of the wrong type, a number as id and null as path, only the refusal itself is
  // checked, not its wording.
  EXPECT_EQ(call("frpc_start", {{"id", 7}, {"iniContent", "x"}}).count("rejected"), 1u);
  EXPECT_EQ(call("frpc_set_path", {{"path", nullptr}}).count("rejected"), 1u);
  EXPECT_TRUE(sink().events_for(id).empty());
  EXPECT_EQ(call("frpc_get_path"), fake_frpc()) << "a refused set_path changes nothing";
}

TEST_F(Commands, FrpcPathIsSetReadAndTestedAsItCame) {
  const auto dir = fresh_dir("cmd-path");
  // One path to set, what frpc_get_path must then answer, and whether frpc_check_binary must find
  // it.
  struct Case {
    std::string path;
    nlohmann::json get;
    bool exists;
  };
  // An empty path reads back as null. A directory passes the check, which asks only whether
  // something exists there. The leading space must survive, since trimming it would turn the last
  // case into a path that exists.
  for (const auto& c : {Case{"", nullptr, false}, Case{dir.string(), dir.string(), true},
                        Case{(dir / "missing").string(), (dir / "missing").string(), false},
                        Case{" " + fake_frpc(), " " + fake_frpc(), false}}) {
    EXPECT_EQ(call("frpc_set_path", {{"path", c.path}}), nullptr);
    EXPECT_EQ(call("frpc_get_path"), c.get) << c.path;
    EXPECT_EQ(call("frpc_check_binary"), c.exists) << c.path;
  }
  // The last one set is the path in use, whatever it is.
  EXPECT_EQ(call("frpc_start", {{"id", unique_id("cmd-path")}, {"iniContent", ""}}),
            rejected("启动 frpc 失败: " + os_error_text(kNoSuchPath)));
  // An empty path counts as not set, so the start is refused with a text of its own and no system
  // error.
  EXPECT_EQ(call("frpc_set_path", {{"path", ""}}), nullptr);
  EXPECT_EQ(call("frpc_start", {{"id", unique_id("cmd-path")}, {"iniContent", ""}}),
            rejected("frpc 路径未设置"));
}

TEST_F(Commands, ShippedFrpcIsFoundButNotTakenIntoUse) {
  EXPECT_EQ(call("frpc_resolve_bundled"), nullptr);
  fs::create_directories(resources_ / "binaries");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next call looks for it.
  std::ofstream(resources_ / "binaries" / "qelvo_frpc_win-x86") << "frpc";
  EXPECT_EQ(call("frpc_resolve_bundled"),
            (resources_ / "binaries" / "qelvo_frpc_win-x86").string());
  // Resolving only reports the path; the one in use stays unset until frpc_set_path is called.
  EXPECT_EQ(call("frpc_get_path"), nullptr);
}

TEST_F(Commands, PoisonedLockRefusesThePathCommandsOnly) {
  const std::string id = unique_id("cmd-poison");
  poison();
  const auto poisoned = rejected("poisoned lock: another task failed inside");
  // The arguments are valid, so the refusal can come only from the lock.
  EXPECT_EQ(call("frpc_start", {{"id", id}, {"iniContent", "x"}}), poisoned);
  EXPECT_EQ(call("frpc_set_path", {{"path", "/x"}}), poisoned);
  EXPECT_EQ(call("frpc_get_path"), poisoned);
  EXPECT_EQ(call("frpc_check_binary"), poisoned);
  EXPECT_TRUE(sink().events_for(id).empty()) << "nothing started";

  // These four still answer as usual on a poisoned lock. The id never ran, so stopping it is
  // answered with null too.
  EXPECT_EQ(call("frpc_status", {{"id", id}}), "stopped");
  EXPECT_EQ(call("frpc_logs", {{"id", id}}), nlohmann::json::array());
  EXPECT_EQ(call("frpc_stop", {{"id", id}}), nullptr);
  EXPECT_EQ(call("frpc_resolve_bundled"), nullptr);
}

}  // namespace
}  // namespace veltrun::test
