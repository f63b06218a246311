// The token's key in the desktop's Secret Service. This program runs as a user of its own with
// an unlocked keyring (tests/support/with_secret_service.sh); the token probe plays the same
// data directory in other environments: no session bus, another user, a locked keyring.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/protect.hpp"
#include "records/records.hpp"
#include "store/config_store.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::entries;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::string_view kToken = "frp-token-5b2e80";
// Where the token probe runs, as a prefix of its command line.
const std::string kNoSessionBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-bus ";
const std::string kAnotherUser = VELTRUN_WITH_SECRET_SERVICE " ";
const std::string kLockedKeyring = VELTRUN_WITH_SECRET_SERVICE " --locked ";

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.out += buffer;
  result.status = ::pclose(pipe);
  return result;
}

Outcome probe(const std::string& where, const std::string& args) {
  return run(where + VELTRUN_TOKEN_PROBE " " + args);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The labels of our items in this user's Secret Service, one a line.
std::string our_item_labels() {
  std::string labels;
  const Outcome found = run("secret-tool search --all xdg:schema com.qelvo.veltrun.TokenKey");
  for (std::size_t at = found.out.find("label = "); at != std::string::npos;
       at = found.out.find("label = ", at + 1)) {
    labels += found.out.substr(at + 8, found.out.find('\n', at) - at - 8) + "\n";
  }
  return labels;
}

class SecretService : public ::testing::Test {
 protected:
  // The frpToken text as it stands in settings.json.
  std::string stored_token() const {
    auto settings = read_record<AppSettings>(testing::read_file(dir / kSettingsFileName));
    return settings && settings->frp_token ? *settings->frp_token : "(none)";
  }
  bool has_key_file() const { return fs::exists(dir / kProtectionKeyFileName); }
  std::optional<std::string> loaded_token() const {
    auto settings = store.load_settings();
    EXPECT_TRUE(settings) << settings.error();
    return settings ? settings->frp_token : std::nullopt;
  }
  void save_token(std::string_view token) const {
    auto saved = store.save_settings(
        {.frpc_path = "", .minimize_to_tray = true, .frp_token = std::string(token)});
    ASSERT_TRUE(saved) << saved.error();
  }

  TempDir dir;
  ConfigStore store{dir.path()};
};

TEST_F(SecretService, OneItemOfOursHoldsTheKeyAndTheTokenRoundTrips) {
  save_token(kToken);
  save_token(kToken);
  EXPECT_TRUE(stored_token().starts_with(kSecretServiceTokenPrefix)) << stored_token();
  EXPECT_EQ(stored_token().find(kToken), std::string::npos);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(loaded_token(), kToken);
  EXPECT_EQ(our_item_labels(), "Veltrun token key\n");

  // Another data directory of the same user shares the key.
  TempDir second;
  fs::copy_file(dir / kSettingsFileName, second / kSettingsFileName);
  EXPECT_EQ(ConfigStore(second.path()).load_settings()->frp_token, kToken);
}

TEST_F(SecretService, AKeyFileTokenOpensAndMovesIntoTheStoreAtTheNextSave) {
  ASSERT_EQ(probe(kNoSessionBus, "save " + quoted(dir.path()) + " " + std::string(kToken)).out,
            "saved\n");
  ASSERT_TRUE(stored_token().starts_with(kProtectedTokenPrefix)) << stored_token();
  ASSERT_TRUE(has_key_file());

  EXPECT_EQ(loaded_token(), kToken);
  EXPECT_TRUE(has_key_file()) << "loading changes nothing";

  save_token(*loaded_token());
  EXPECT_TRUE(stored_token().starts_with(kSecretServiceTokenPrefix)) << stored_token();
  EXPECT_FALSE(has_key_file()) << "nothing needs the key file any more";
  EXPECT_EQ(loaded_token(), kToken);
}

TEST_F(SecretService, WithoutItsKeyTheTokenReadsAsAbsent) {
  struct Case {
    const char* what;
    std::string where;  // the probe's environment; empty: this process
  };
  const Case cases[] = {
      {"the item removed from the store", ""},
      {"no session bus", kNoSessionBus},
      {"another user's data directory", kAnotherUser},
  };
  for (const auto& c : cases) {
    save_token(kToken);
    ASSERT_TRUE(stored_token().starts_with(kSecretServiceTokenPrefix)) << c.what;
    if (c.where.empty()) {
      run("secret-tool clear xdg:schema com.qelvo.veltrun.TokenKey");
      EXPECT_EQ(loaded_token(), std::nullopt) << c.what;
      continue;
    }
    TempDir theirs;
    fs::copy_file(dir / kSettingsFileName, theirs / kSettingsFileName);
    const Outcome loaded = probe(c.where, "load " + quoted(theirs.path()));
    EXPECT_EQ(loaded.status, 0) << c.what;
    EXPECT_EQ(loaded.out, "(none)\n") << c.what;
    EXPECT_EQ(entries(theirs.path()), std::vector<std::string>{"settings.json"}) << c.what;
  }
}

TEST_F(SecretService, WithoutAStoreThatAnswersUnaskedTheKeyFileServes) {
  for (const std::string& where : {kNoSessionBus, kLockedKeyring}) {
    TempDir theirs;
    ASSERT_EQ(probe(where, "save " + quoted(theirs.path()) + " " + std::string(kToken)).out,
              "saved\n")
        << where;
    const std::string file = testing::read_file(theirs / kSettingsFileName);
    EXPECT_NE(file.find(kProtectedTokenPrefix), std::string::npos) << where << file;
    EXPECT_EQ(testing::perms_of(theirs / kProtectionKeyFileName),
              fs::perms::owner_read | fs::perms::owner_write)
        << where;
    EXPECT_EQ(probe(where, "load " + quoted(theirs.path())).out, std::string(kToken) + "\n")
        << where;
  }
}

// A store that stops answering (its daemon stopped) costs each call a few seconds at most:
// far less than the D-Bus default of 25 seconds per message.
TEST_F(SecretService, AStoreThatHangsCountsAsAbsentForThatCall) {
  const char* daemon = std::getenv("VELTRUN_TEST_KEYRING_PID");
  ASSERT_NE(daemon, nullptr) << "run through with_secret_service.sh";
  const pid_t keyring = static_cast<pid_t>(std::atoi(daemon));
  constexpr auto kGenerousBound = std::chrono::seconds(15);
  save_token(kToken);

  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(loaded_token(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kGenerousBound);
  // Replacing the path alone (the event loop's save at start-up) keeps the unopened token.
  ASSERT_TRUE(store.save_frpc_path("/usr/bin/frpc"));
  ASSERT_EQ(::kill(keyring, SIGCONT), 0);
  EXPECT_EQ(loaded_token(), kToken);

  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  started = std::chrono::steady_clock::now();
  save_token("frp-token-while-hung");
  EXPECT_LT(std::chrono::steady_clock::now() - started, kGenerousBound);
  ASSERT_EQ(::kill(keyring, SIGCONT), 0);
  EXPECT_TRUE(stored_token().starts_with(kProtectedTokenPrefix)) << stored_token();
  EXPECT_EQ(loaded_token(), "frp-token-while-hung");

  save_token(kToken);
  EXPECT_TRUE(stored_token().starts_with(kSecretServiceTokenPrefix)) << stored_token();
  EXPECT_FALSE(has_key_file());
}

}  // namespace
}  // namespace veltrun
