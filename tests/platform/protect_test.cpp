// Per-user protection of the cloud token. The key file is Linux's (libsodium secretbox under a
// per-user key); its cases are POSIX-only, the rest hold on Windows too.
#include "platform/protect.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/sync.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kToken = "tok-3f9a1c0d2b";

TEST(ProtectSecret, RoundTripsThroughPrintableText) {
  TempDir dir;
  for (std::string_view plain :
       {kToken, std::string_view(""), std::string_view("中文 token \x01\"\\")}) {
    auto sealed = protect_secret(plain, dir.path());
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->key, SealingKey::local);
    EXPECT_EQ(sealed->text.find(plain.empty() ? "\x01" : plain), std::string::npos);
    for (char c : sealed->text) EXPECT_TRUE(c > 0x20 && c < 0x7f) << "byte " << int(c);
    EXPECT_EQ(unprotect_secret(sealed->key, sealed->text, dir.path()), plain);
  }
  // A fresh nonce each time: the same token never seals to the same text twice.
  EXPECT_NE(protect_secret(kToken, dir.path())->text, protect_secret(kToken, dir.path())->text);
}

#ifndef _WIN32
TEST(ProtectSecret, CreatesAPrivateKeyOnFirstUseOnly) {
  TempDir dir;
  const fs::path key = dir / kProtectionKeyFileName;
  EXPECT_FALSE(unprotect_secret(SealingKey::local, "AAAA", dir.path()));
  EXPECT_FALSE(fs::exists(key)) << "opening must never create a key";

  ASSERT_TRUE(protect_secret(kToken, dir.path()));
  ASSERT_TRUE(fs::is_regular_file(key));
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(testing::perms_of(key), fs::perms::owner_read | fs::perms::owner_write);
  const std::string first_key = read_file(key);
  ASSERT_TRUE(protect_secret(kToken, dir.path()));
  EXPECT_EQ(read_file(key), first_key);
  EXPECT_EQ(testing::entries(dir.path()),
            std::vector<std::string>{std::string(kProtectionKeyFileName)});
}
#endif  // _WIN32

TEST(UnprotectSecret, RefusesWhatItCannotOpenWithoutShowingTheSecret) {
  TempDir mine;
  TempDir other;
  auto sealed = protect_secret(kToken, mine.path());
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(protect_secret("x", other.path()));  // another user's key
  std::string tampered = sealed->text;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

  TempDir lost;  // the key is gone
  struct Case {
    const char* what;
    std::string text;
    fs::path key_dir;
  };
  std::vector<Case> cases = {
      {"tampered", tampered, mine.path()},
      {"cut short", sealed->text.substr(0, 20), mine.path()},
      {"not base64", "!!not base64!!", mine.path()},
      {"empty", "", mine.path()},
  };
#ifndef _WIN32
  cases.push_back({"another key", sealed->text, other.path()});
  cases.push_back({"no key", sealed->text, lost.path()});
#endif
  for (const auto& c : cases) {
    auto opened = unprotect_secret(SealingKey::local, c.text, c.key_dir);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().find(kToken), std::string::npos) << c.what;
  }
}

#ifndef _WIN32
// Nothing sealed under a key file of the wrong length can be opened, so the next seal puts a
// new key in its place rather than fail for good; opening never replaces it.
TEST(ProtectSecret, ADamagedKeyFileIsReplacedByTheNextSeal) {
  TempDir other;
  auto sealed_elsewhere = protect_secret(kToken, other.path());
  ASSERT_TRUE(sealed_elsewhere);
  for (const std::string& damaged : {std::string(10, 'k'), std::string(), std::string(33, 'k')}) {
    TempDir dir;
    const fs::path key = dir / kProtectionKeyFileName;
    write_file(key, damaged);
    auto opened = unprotect_secret(SealingKey::local, sealed_elsewhere->text, dir.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the token key file is damaged");
    EXPECT_EQ(read_file(key), damaged) << "opening replaced the key";

    auto sealed = protect_secret(kToken, dir.path());
    ASSERT_TRUE(sealed) << damaged.size() << " bytes: " << sealed.error();
    EXPECT_EQ(sealed->key, SealingKey::local);
    EXPECT_EQ(fs::file_size(key), 32u);
    EXPECT_EQ(testing::perms_of(key), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(unprotect_secret(sealed->key, sealed->text, dir.path()), kToken);
    const std::string new_key = read_file(key);
    ASSERT_TRUE(protect_secret(kToken, dir.path()));
    EXPECT_EQ(read_file(key), new_key) << "a sound key is kept";
    EXPECT_EQ(testing::entries(dir.path()),
              std::vector<std::string>{std::string(kProtectionKeyFileName)});
  }
}

// A key file that cannot be read at all is no damaged key: it is reported and left alone.
TEST(ProtectSecret, AKeyFileThatCannotBeReadIsReportedAndKept) {
  TempDir dir;
  fs::create_directory(dir / kProtectionKeyFileName);
  auto sealed = protect_secret(kToken, dir.path());
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir / kProtectionKeyFileName));
}

TEST(ProtectSecret, MissingDirectoryGivesTheFileSystemText) {
  TempDir dir;
  auto sealed = protect_secret(kToken, dir / "gone");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "No such file or directory (os error 2)");
}

// Threads that all seal at once where there is no key yet, or only a damaged one, agree on
// one key.
TEST(ProtectSecret, ConcurrentFirstUseAgreesOnOneKey) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    if (round % 2 == 1) write_file(dir / kProtectionKeyFileName, "damaged");
    testing::Latch start(kThreads);
    std::vector<std::string> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto result = protect_secret(kToken, dir.path());
        sealed[static_cast<std::size_t>(i)] = result ? result->text : "error: " + result.error();
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& text : sealed) {
      ASSERT_EQ(unprotect_secret(SealingKey::local, text, dir.path()), kToken) << text;
    }
    ASSERT_EQ(testing::entries(dir.path()).size(), 1u) << "temporary key files left behind";
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace veltrun
