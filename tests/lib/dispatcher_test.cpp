// Dispatch by exact name onto worker threads, settling each call once, the poisoned lock, and
// the lane that keeps calls waiting on the outside world off the workers.
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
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

namespace veltrun {
namespace {

using testing::answer_json;
using testing::Harness;
using testing::rejection_text;

// Test-only commands beside one real lock-taking command. Handlers are plain functions, so
// what they observe goes through these few statics.
std::atomic<std::thread::id> g_handler_thread;
std::binary_semaphore g_release_blocked{0};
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

TEST(Dispatch, MatchesNamesExactlyAndLeavesOtherCallsToTheShell) {
  Harness h(kTestTable);
  for (const std::string& name : std::vector<std::string>{
           "Settings_get", "SETTINGS_GET", "settings_get ", " settings_get", "settin", "",
           "settings_get\n", std::string("settings_get\0", 13), "config_list"}) {
    int replies = 0;
    CommandCall call{.name = name,
                     .args = nlohmann::json::object(),
                     .respond = shell::Responder([&](shell::CallOutcome) { ++replies; }, name),
                     .window_label = "main"};
    EXPECT_FALSE(h.dispatcher().dispatch_command(std::move(call))) << name;
    // The call came back untouched: the shell still answers it with its own text.
    EXPECT_EQ(call.name, name);
    EXPECT_TRUE(call.respond) << name;
    EXPECT_EQ(replies, 0) << name;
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
  ASSERT_TRUE(
      h.dispatcher().dispatch_command(testing::make_json_call("blocked", "{}", blocked_reply)));
  EXPECT_EQ(answer_json(h.call("lock_free")), "\"pong\"");
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  g_release_blocked.release();
  EXPECT_EQ(answer_json(blocked.get()), "null");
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
    ASSERT_TRUE(h.dispatcher().dispatch_command(testing::make_json_call("slow", "{}", reply)));
  h.dispatcher().shutdown();
  EXPECT_EQ(g_slow_done.load(), 24);
  for (auto& reply : replies) EXPECT_EQ(answer_json(reply.get_future().get()), "null");

  std::promise<shell::CallOutcome> late;
  CommandCall call = testing::make_json_call("lock_free", "{}", late);
  EXPECT_FALSE(h.dispatcher().dispatch_command(std::move(call)));
  h.dispatcher().shutdown();  // a second shutdown is harmless
}

// How the HTTP library says a request was cancelled.
#ifdef _WIN32
constexpr const char* kAbortedText = "(os error 995)";
#else
constexpr const char* kAbortedText = "abort";
#endif

std::string g_silent_base_url;
std::counting_semaphore<64> g_fetches_started{0};

// api_fetch_clients' work against the silent server, ending early at shutdown as the real one.
CommandResult silent_fetch_command(CommandContext& context, const CommandCall& call) {
  g_fetches_started.release();
  HttpRequestOptions options;
  options.cancel = context.shutting_down;
  auto clients =
      fetch_client_list(g_silent_base_url, decode_text_arg(call, "token").value_or(""), options);
  return std::unexpected(clients ? std::string("<answered>") : clients.error());
}

// A row of the real table, where its command runs included.
CommandEntry real_row(std::string_view name, CommandHandler handler = nullptr) {
  CommandEntry row = *find_command(command_table(), name);
  if (handler != nullptr) row.handler = handler;
  return row;
}

TEST(Dispatch, CloudRequestsThatNeverEndLeaveTheOtherCommandsAnswering) {
  using std::chrono::steady_clock;
  constexpr int kFetches = 16;
  testing::SilentPort server;
  g_silent_base_url = server.https_url("/api/v2/frp");
  const std::array table{real_row("api_fetch_clients", silent_fetch_command),
                         real_row("frpc_status"), real_row("frpc_stop")};
  std::vector<std::promise<shell::CallOutcome>> fetches(kFetches);
  std::vector<std::future<shell::CallOutcome>> fetch_answers;
  for (auto& reply : fetches) fetch_answers.push_back(reply.get_future());
  std::array<std::promise<shell::CallOutcome>, 2> quick;
  Harness h(table);

  for (auto& reply : fetches) {
    ASSERT_TRUE(h.dispatcher().dispatch_command(
        testing::make_json_call("api_fetch_clients", R"({"token":"t"})", reply)));
  }
  int started = 0;
  while (started < kFetches && g_fetches_started.try_acquire_for(std::chrono::seconds(5)))
    ++started;
  EXPECT_EQ(started, kFetches) << "fetches in flight at once";

  // The silent server never completes a handshake, so a fetch is answered only at its connect
  // time-out: a quick command that waited behind them would come after at least one of them.
  // The wait itself is only there so that such a fault fails instead of hanging.
  const auto fetches_unanswered = [&] {
    return std::ranges::none_of(fetch_answers, [](const auto& answer) {
      return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  };
  const std::array<std::string, 2> names{"frpc_status", "frpc_stop"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto reply = quick[i].get_future();
    ASSERT_TRUE(h.dispatcher().dispatch_command(
        testing::make_json_call(names[i], R"({"id":"never-started"})", quick[i])));
    const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ASSERT_TRUE(answered) << names[i] << " got no answer";
    EXPECT_TRUE(fetches_unanswered()) << names[i] << " answered only after a fetch ended";
    EXPECT_TRUE(reply.get().ok) << names[i];
  }

  // Shutdown ends the requests in flight instead of waiting out their time-out: each is
  // answered with the library's abort, and the quit that waits for it takes about a second.
  const auto stopping = steady_clock::now();
  h.dispatcher().shutdown();
  EXPECT_LT(steady_clock::now() - stopping, std::chrono::seconds(10));
  for (auto& answer : fetch_answers) {
    const std::string text = rejection_text(answer.get());
    EXPECT_TRUE(text.starts_with("API 请求失败: ")) << text;
    EXPECT_NE(text.find(kAbortedText), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace veltrun
