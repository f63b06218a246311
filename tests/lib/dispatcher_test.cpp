// Dispatch by exact name onto worker threads, settling each call once, the poisoned lock, the
// lanes that keep calls waiting on the outside world off the workers and cloud requests off the
// tunnels' starts and stops, the loop lane's calls settled on the caller's thread, identical
// cloud calls sharing a run, and a stop that gives up.
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api_client/client_list.hpp"
#include "harness.hpp"
#include "lib/args.hpp"
#include "lib/store_commands.hpp"
#include "support/silent_port.hpp"
#include "support/sync.hpp"

namespace veltrun {
namespace {

using testing::answer_json;
using testing::Harness;
using testing::rejection_text;

// Test-only commands beside one real lock-taking command. Handlers are plain functions, so
// what they observe goes through these few statics.
std::atomic<std::thread::id> g_handler_thread;
testing::Semaphore g_release_blocked;
std::atomic<int> g_slow_done{0};

CommandResult where_command(CommandContext&, const CommandCall&) {
  g_handler_thread = std::this_thread::get_id();
  return std::string("\"here\"");
}
CommandResult lock_free_command(CommandContext&, const CommandCall&) {
  return std::string("\"pong\"");
}
CommandResult throwing_command(CommandContext&, const CommandCall&) {
  throw std::runtime_error("boom");
}
CommandResult throws_while_locked_command(CommandContext& context, const CommandCall&) {
  auto state = context.state.lock();
  (*state)->frpc_path = "half changed";
  throw std::runtime_error("boom");
}
CommandResult blocked_command(CommandContext&, const CommandCall&) {
  g_release_blocked.acquire();
  return std::string("null");
}
CommandResult slow_command(CommandContext&, const CommandCall&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ++g_slow_done;
  return std::string("null");
}

constexpr CommandEntry kTestTable[] = {
    {"where", where_command},
    {"lock_free", lock_free_command},
    {"throwing", throwing_command},
    {"throws_while_locked", throws_while_locked_command},
    {"blocked", blocked_command},
    {"slow", slow_command},
    {"settings_get", handle_settings_get},
};

TEST(Dispatch, MatchesNamesExactlyAndRejectsOtherCallsAsNotFound) {
  Harness h(kTestTable);
  for (const std::string& name : std::vector<std::string>{
           "Settings_get", "SETTINGS_GET", "settings_get ", " settings_get", "settin", "",
           "settings_get\n", std::string("settings_get\0", 13), "config_list"}) {
    std::vector<shell::CallOutcome> replies;
    h.dispatcher().dispatch_command(
        {.name = name,
         .args = nlohmann::json::object(),
         .respond = shell::Responder([&](shell::CallOutcome o) { replies.push_back(o); }, name)});
    // Answered at once, on the caller's thread, with the shell's own text: no task ran.
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_EQ(rejection_text(replies[0]), "Command " + name + " not found");
  }
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":null})");
}

// The front end's nineteen commands, no more and no fewer.
TEST(CommandTable, HoldsExactlyTheNineteenCommands) {
  const std::set<std::string_view> expected = {"config_list",
                                               "config_add",
                                               "config_update",
                                               "config_delete",
                                               "settings_get",
                                               "settings_save",
                                               "api_get_client_config",
                                               "api_save_client_config",
                                               "api_delete_client_config",
                                               "frpc_start",
                                               "frpc_stop",
                                               "frpc_status",
                                               "frpc_logs",
                                               "frpc_set_path",
                                               "frpc_get_path",
                                               "frpc_check_binary",
                                               "frpc_resolve_bundled",
                                               "api_fetch_clients",
                                               "api_create_tunnel"};
  std::multiset<std::string_view> names;
  for (const auto& entry : command_table()) {
    names.insert(entry.name);
    EXPECT_NE(entry.handler, nullptr) << entry.name;
    EXPECT_EQ(find_command(command_table(), entry.name), &entry) << entry.name;
  }
  EXPECT_EQ(names, std::multiset<std::string_view>(expected.begin(), expected.end()));
}

TEST(Dispatch, RunsEachCallOnAWorkerWithoutBlockingTheCaller) {
  Harness h(kTestTable);
  EXPECT_EQ(answer_json(h.call("where")), "\"here\"");
  EXPECT_NE(g_handler_thread.load(), std::this_thread::get_id());

  // dispatch_command returns while the task is still waiting; other calls go on meanwhile.
  std::promise<shell::CallOutcome> blocked_reply;
  auto blocked = blocked_reply.get_future();
  h.dispatcher().dispatch_command(testing::make_json_call("blocked", "{}", blocked_reply));
  EXPECT_EQ(answer_json(h.call("lock_free")), "\"pong\"");
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  g_release_blocked.release();
  EXPECT_EQ(answer_json(blocked.get()), "null");
}

TEST(Dispatch, RunsALoopLaneCallOnTheCallersThreadBeforeReturning) {
  const CommandEntry table[] = {{"where", where_command, CommandLane::loop},
                                {"throwing", throwing_command, CommandLane::loop},
                                *find_command(command_table(), "frpc_status")};
  Harness h(table);
  const struct {
    std::string name;
    std::string args;
    bool ok;
    std::string outcome;  // the answer's JSON, or the rejection's text
  } cases[] = {
      {"where", "{}", true, "\"here\""},
      {"throwing", "{}", false, "command throwing failed unexpectedly"},
      {"frpc_status", R"({"id":"never-started"})", true, "\"stopped\""},
      {"frpc_status", "{}", false,
       "invalid args `id` for command `frpc_status`: command frpc_status missing required key id"},
  };
  for (const auto& c : cases) {
    std::vector<shell::CallOutcome> replies;
    h.dispatcher().dispatch_command(
        {.name = c.name,
         .args = nlohmann::json::parse(c.args),
         .respond =
             shell::Responder([&](shell::CallOutcome o) { replies.push_back(o); }, c.name)});
    // Settled before dispatch_command returned.
    ASSERT_EQ(replies.size(), 1u) << c.name << " " << c.args;
    EXPECT_EQ(replies[0].ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(c.ok ? answer_json(replies[0]) : rejection_text(replies[0]), c.outcome)
        << c.name << " " << c.args;
  }
  EXPECT_EQ(g_handler_thread.load(), std::this_thread::get_id());
}

TEST(Dispatch, AThrowingHandlerIsAnsweredAndPoisonsOnlyAHeldLock) {
  Harness h(kTestTable);
  EXPECT_EQ(rejection_text(h.call("throwing")), "command throwing failed unexpectedly");
  EXPECT_FALSE(h.state().poisoned());
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":null})");

  EXPECT_EQ(rejection_text(h.call("throws_while_locked")),
            "command throws_while_locked failed unexpectedly");
  EXPECT_TRUE(h.state().poisoned());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rejection_text(h.call("settings_get")), "poisoned lock: another task failed inside");
    EXPECT_EQ(answer_json(h.call("lock_free")), "\"pong\"");
  }
}

TEST(Dispatch, ShutdownFinishesTakenCallsAndRefusesNewOnes) {
  Harness h(kTestTable);
  g_slow_done = 0;
  std::vector<std::promise<shell::CallOutcome>> replies(24);
  for (auto& reply : replies)
    h.dispatcher().dispatch_command(testing::make_json_call("slow", "{}", reply));
  h.dispatcher().shutdown();
  EXPECT_EQ(g_slow_done.load(), 24);
  for (auto& reply : replies) EXPECT_EQ(answer_json(reply.get_future().get()), "null");

  std::promise<shell::CallOutcome> late;
  auto late_reply = late.get_future();
  h.dispatcher().dispatch_command(testing::make_json_call("lock_free", "{}", late));
  ASSERT_EQ(late_reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(rejection_text(late_reply.get()), "Command lock_free not found");
  h.dispatcher().shutdown();  // a second shutdown is harmless
}

// How the HTTP library says a request was cancelled.
#ifdef _WIN32
constexpr const char* kAbortedText = "(os error 995)";
#else
constexpr const char* kAbortedText = "abort";
#endif

std::string g_silent_base_url;
std::atomic<int> g_fetches_started{0};

// api_fetch_clients' work against the silent server, ending early at shutdown as the real one.
CommandResult silent_fetch_command(CommandContext& context, const CommandCall& call) {
  ++g_fetches_started;
  HttpRequestOptions options;
  options.cancel = context.shutting_down;
  auto clients = fetch_client_list(g_silent_base_url,
                                   decode_arg<std::string>(call, "token").value_or(""), options);
  return std::unexpected(clients ? std::string("<answered>") : clients.error());
}

// A row of the real table, where its command runs included.
CommandEntry real_row(std::string_view name, CommandHandler handler = nullptr) {
  CommandEntry row = *find_command(command_table(), name);
  if (handler != nullptr) row.handler = handler;
  return row;
}

bool any_ready(const std::vector<std::future<shell::CallOutcome>>& answers) {
  return std::ranges::any_of(answers, [](const auto& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

TEST(Dispatch, CloudRequestsThatNeverEndLeaveTheOtherCommandsAnswering) {
  using std::chrono::steady_clock;
  constexpr std::size_t kFetches = 1000;
  testing::SilentPort server;
  g_silent_base_url = server.https_url("/api/v2/frp");
  g_fetches_started = 0;
  const std::array table{real_row("api_fetch_clients", silent_fetch_command),
                         real_row("frpc_status"), real_row("frpc_stop"), real_row("frpc_start")};
  std::vector<std::promise<shell::CallOutcome>> fetches(kFetches);
  std::vector<std::future<shell::CallOutcome>> fetch_answers;
  for (auto& reply : fetches) fetch_answers.push_back(reply.get_future());
  Harness h(table);

  // Distinct tokens, so no two of them share a request.
  for (std::size_t i = 0; i < kFetches; ++i) {
    const std::string args = R"({"token":"t)" + std::to_string(i) + R"("})";
    h.dispatcher().dispatch_command(testing::make_json_call("api_fetch_clients", args, fetches[i]));
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (g_fetches_started < static_cast<int>(kCloudLaneThreads) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_fetches_started.load(), static_cast<int>(kCloudLaneThreads))
      << "fetches in flight at once";

  // The silent server never completes a handshake, so a fetch is answered only at its time-out
  // (a minute): a command that waited behind them would come after at least one of them. The
  // wait itself is only there so that such a fault fails instead of hanging.
  struct Quick {
    std::string name;
    std::string args;
    std::string answer;
  };
  const std::vector<Quick> quick{
      {"frpc_status", R"({"id":"never-started"})", R"("stopped")"},
      {"frpc_stop", R"({"id":"never-started"})", "null"},
      {"frpc_start", R"({"id":"t1","iniContent":""})", R"(<rejected: "frpc 路径未设置">)"},
  };
  std::vector<std::promise<shell::CallOutcome>> quick_replies(quick.size());
  for (std::size_t i = 0; i < quick.size(); ++i) {
    auto reply = quick_replies[i].get_future();
    h.dispatcher().dispatch_command(
        testing::make_json_call(quick[i].name, quick[i].args, quick_replies[i]));
    const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(answered) << quick[i].name << " got no answer";
    EXPECT_FALSE(any_ready(fetch_answers)) << quick[i].name << " answered only after a fetch ended";
    EXPECT_EQ(answer_json(reply.get()), quick[i].answer) << quick[i].name;
  }
  // The rest of the fetches still wait their turn: the stalled service holds no more than that.
  EXPECT_EQ(g_fetches_started.load(), static_cast<int>(kCloudLaneThreads));

  // Shutdown ends the requests in flight instead of waiting out their time-out, and those that
  // waited their turn end as soon as they begin: each is answered with the library's abort.
  const auto stopping = steady_clock::now();
  h.dispatcher().shutdown();
  EXPECT_LT(steady_clock::now() - stopping, std::chrono::seconds(30));
  for (auto& answer : fetch_answers) {
    const std::string text = rejection_text(answer.get());
    EXPECT_TRUE(text.starts_with("API 请求失败: ")) << text;
    EXPECT_NE(text.find(kAbortedText), std::string::npos) << text;
  }
}

// A stand-in for the cloud request: it answers with its token and the number of its run once
// the test opens the gate.
std::atomic<int> g_cloud_runs{0};
std::shared_future<void> g_cloud_gate;

CommandResult counted_cloud_command(CommandContext&, const CommandCall& call) {
  const int run = ++g_cloud_runs;
  g_cloud_gate.wait();
  return std::string(R"(")") + decode_arg<std::string>(call, "token").value_or("?") + " run " +
         std::to_string(run) + R"(")";
}

TEST(Dispatch, IdenticalCloudCallsInFlightShareOneRun) {
  constexpr std::size_t kCalls = 999;
  const std::array<std::string, 3> tokens{"a", "b", "a&b"};
  g_cloud_runs = 0;
  std::promise<void> open_gate;
  g_cloud_gate = open_gate.get_future().share();
  const std::array table{real_row("api_fetch_clients", counted_cloud_command)};
  std::vector<std::promise<shell::CallOutcome>> replies(kCalls);
  std::vector<std::future<shell::CallOutcome>> answers;
  for (auto& reply : replies) answers.push_back(reply.get_future());
  Harness h(table);

  for (std::size_t i = 0; i < kCalls; ++i) {
    const std::string args = R"({"token":")" + tokens[i % tokens.size()] + R"("})";
    h.dispatcher().dispatch_command(testing::make_json_call("api_fetch_clients", args, replies[i]));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_cloud_runs < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_cloud_runs.load(), 3) << "one run per distinct token";
  EXPECT_FALSE(any_ready(answers));

  open_gate.set_value();
  std::map<std::string, std::set<std::string>> answers_by_token;
  for (std::size_t i = 0; i < kCalls; ++i)
    answers_by_token[tokens[i % tokens.size()]].insert(answer_json(answers[i].get()));
  for (const std::string& token : tokens) {
    ASSERT_EQ(answers_by_token[token].size(), 1u) << token << ": every call the same answer";
    EXPECT_TRUE(answers_by_token[token].begin()->starts_with("\"" + token + " run "))
        << *answers_by_token[token].begin();
  }

  // Once answered, nothing is kept: the same call runs anew.
  EXPECT_EQ(answer_json(h.call("api_fetch_clients", R"({"token":"a"})")), R"("a run 4")");
}

TEST(Dispatch, StopGivesUpOnATaskThatNeverEndsAndSaysSo) {
  Harness h(kTestTable);
  std::promise<shell::CallOutcome> blocked_reply;
  auto blocked = blocked_reply.get_future();
  h.dispatcher().dispatch_command(testing::make_json_call("blocked", "{}", blocked_reply));

  // The blocked task holds on until the test releases it, so no patience is enough.
  EXPECT_FALSE(h.dispatcher().stop(std::chrono::milliseconds(100)));
  std::promise<shell::CallOutcome> late;
  auto late_reply = late.get_future();
  h.dispatcher().dispatch_command(testing::make_json_call("lock_free", "{}", late));
  EXPECT_EQ(rejection_text(late_reply.get()), "Command lock_free not found");

  g_release_blocked.release();
  EXPECT_TRUE(h.dispatcher().stop(std::chrono::seconds(60)));
  EXPECT_EQ(answer_json(blocked.get()), "null");
}

}  // namespace
}  // namespace veltrun
