// The settings commands over a token whose key is in the desktop's Secret Service, with this
// program's own keyring (tests/support/with_secret_service.sh): locked, and stopped dead.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/store_commands.hpp"
#include "records/records.hpp"
#include "support/sync.hpp"

namespace veltrun {
namespace {

using testing::answer_json;
using testing::Harness;
using testing::make_json_call;

constexpr const char* kSaveToken =
    R"({"settings":{"frpcPath":"","minimizeToTray":true,"frpToken":"frp-token-0d4a"}})";

// The frpToken text as it stands in settings.json.
std::string stored_token(const Harness& h) {
  auto settings = read_record<AppSettings>(testing::read_file(h.dir() / kSettingsFileName));
  return settings && settings->frp_token ? *settings->frp_token : "(none)";
}

void lock_keyring() {
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
}

// The keyring daemon stopped for as long as this lives.
class StoppedKeyring {
 public:
  StoppedKeyring() {
    const char* pid = std::getenv("VELTRUN_TEST_KEYRING_PID");
    if (pid == nullptr) {
      ADD_FAILURE() << "run through with_secret_service.sh";
      return;
    }
    daemon_ = static_cast<pid_t>(std::atoi(pid));
    EXPECT_EQ(::kill(daemon_, SIGSTOP), 0);
  }
  StoppedKeyring(const StoppedKeyring&) = delete;
  StoppedKeyring& operator=(const StoppedKeyring&) = delete;
  ~StoppedKeyring() {
    if (daemon_ > 0) ::kill(daemon_, SIGCONT);
  }

 private:
  pid_t daemon_ = 0;
};

testing::Semaphore g_settings_calls_started;

CommandResult counted_settings_get(CommandContext& context, const CommandCall& call) {
  g_settings_calls_started.release();
  return handle_settings_get(context, call);
}
CommandResult counted_settings_save(CommandContext& context, const CommandCall& call) {
  g_settings_calls_started.release();
  return handle_settings_save(context, call);
}

// A row of the real table, where its command runs included.
CommandEntry real_row(std::string_view name, CommandHandler handler = nullptr) {
  CommandEntry row = *find_command(command_table(), name);
  if (handler != nullptr) row.handler = handler;
  return row;
}

TEST(SettingsCommands, CallsWaitingForAStoppedKeyringLeaveTheOtherCommandsAnswering) {
  constexpr std::size_t kCalls = 16;
  const std::array table{real_row("settings_get", counted_settings_get),
                         real_row("settings_save", counted_settings_save),
                         real_row("config_list"), real_row("frpc_status")};
  std::vector<std::promise<shell::CallOutcome>> calls(kCalls);
  std::vector<std::future<shell::CallOutcome>> call_answers;
  for (auto& reply : calls) call_answers.push_back(reply.get_future());
  std::array<std::promise<shell::CallOutcome>, 2> others;
  Harness h(table);
  ASSERT_EQ(answer_json(h.call("settings_save", kSaveToken)), "null");
  ASSERT_TRUE(stored_token(h).starts_with(kSecretServiceTokenPrefix)) << stored_token(h);

  {
    StoppedKeyring stopped;
    for (std::size_t i = 0; i < kCalls; ++i) {
      // Mostly reads, as a page that opens; now and then a new token to seal.
      h.dispatcher().dispatch_command(
          i % 4 == 3 ? make_json_call("settings_save", kSaveToken, calls[i])
                     : make_json_call("settings_get", "{}", calls[i]));
    }
    std::size_t started = 0;
    while (started < kCalls && g_settings_calls_started.try_acquire_for(std::chrono::seconds(5)))
      ++started;
    EXPECT_EQ(started, kCalls) << "settings calls in flight at once";

    // A stopped daemon lets no call end before its bound: a command that waited behind them
    // (for the lock, or for a worker) would come after at least one of them. The wait itself is
    // only there so that such a fault fails instead of hanging.
    const auto calls_unanswered = [&] {
      return std::ranges::none_of(call_answers, [](const auto& answer) {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
    };
    const std::array<std::array<std::string, 3>, 2> quick{{
        {"config_list", "{}", "[]"},
        {"frpc_status", R"({"id":"never-started"})", R"("stopped")"},
    }};
    for (std::size_t i = 0; i < quick.size(); ++i) {
      const auto& [name, args, answer] = quick[i];
      auto reply = others[i].get_future();
      h.dispatcher().dispatch_command(make_json_call(name, args, others[i]));
      const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      ASSERT_TRUE(answered) << name << " got no answer";
      EXPECT_TRUE(calls_unanswered()) << name << " answered only after a settings call ended";
      EXPECT_EQ(answer_json(reply.get()), answer) << name;
    }
  }

  // Each call ends within its bound: a read with the token or with word that it cannot be read
  // now, a save with the token sealed under the key file.
  for (auto& answer : call_answers) {
    const std::string json = answer_json(answer.get());
    EXPECT_TRUE(json == "null" ||
                json == R"({"frpcPath":"","minimizeToTray":true,"frpToken":"frp-token-0d4a"})" ||
                json == R"({"frpcPath":"","minimizeToTray":true,"frpToken":null,"frpTokenUnreadable":true})")
        << json;
  }
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":"frp-token-0d4a"})");
}

// A locked keyring is an ordinary state (auto-login, a manual lock): the page learns that the
// token is there but unreadable, and a save that did not change it must not erase it. Last of
// the file: the keyring stays locked (unlocking it would need a prompt).
TEST(SettingsCommands, ALockedKeyringsTokenIsToldFromNoneAndKeptByASaveThatLeftItAlone) {
  Harness h;
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":null})")
      << "no token is answered as ever";
  ASSERT_EQ(answer_json(h.call("settings_save", kSaveToken)), "null");
  const std::string sealed = stored_token(h);
  ASSERT_TRUE(sealed.starts_with(kSecretServiceTokenPrefix)) << sealed;

  lock_keyring();
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":null,"frpTokenUnreadable":true})");
  // The page's save when its user flips the close behaviour and leaves the token alone.
  EXPECT_EQ(answer_json(h.call("settings_save", R"({"settings":{"frpcPath":"/bin/frpc",)"
                                                R"("minimizeToTray":false,"frpTokenUnreadable":true}})")),
            "null");
  EXPECT_EQ(stored_token(h), sealed);
  EXPECT_EQ(testing::read_file(h.dir() / kSettingsFileName).find(kTokenUnreadableKey),
            std::string::npos);
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"/bin/frpc","minimizeToTray":false,"frpToken":null,"frpTokenUnreadable":true})");

  // A token the user typed replaces it; one the user emptied is gone.
  EXPECT_EQ(answer_json(h.call("settings_save", R"({"settings":{"frpcPath":"","minimizeToTray":true,)"
                                                R"("frpToken":"typed","frpTokenUnreadable":true}})")),
            "null");
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"","minimizeToTray":true,"frpToken":"typed"})");
  EXPECT_EQ(answer_json(h.call("settings_save", R"({"settings":{"frpcPath":"","minimizeToTray":true}})")),
            "null");
  EXPECT_EQ(stored_token(h), "(none)");
}

}  // namespace
}  // namespace veltrun
