/*
 * Checks how the platform layer picks the data, temporary, per-user and resource directories from
 * the environment, the password database and the place of the executable. The tests on the
 * environment are tables: each row sets its variables through ScopedEnv, asks for the directory
 * and compares the path. The environment belongs to the whole process, so every change is undone
 * at the end of its scope, before the next row or test runs.
 */
#include "platform/dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullopt unsets) a variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate the pointer from getenv. Nullopt and ""
  // are different inputs: the first removes the variable, the second sets it to an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  const char* id = "com.qelvo.veltrun";
  const struct {
    const char* what;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path expected;
  } cases[] = {
      {"absolute XDG_DATA_HOME", "/data/xdg", "/home/u", "/data/xdg/com.qelvo.veltrun"},
      {"XDG_DATA_HOME unset", std::nullopt, "/home/u", "/home/u/.local/share/com.qelvo.veltrun"},
      {"XDG_DATA_HOME empty", "", "/home/u", "/home/u/.local/share/com.qelvo.veltrun"},
      {"XDG_DATA_HOME relative", "rel/xdg", "/home/u", "/home/u/.local/share/com.qelvo.veltrun"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto dir = app_data_dir(id);
    ASSERT_TRUE(dir) << c.what << ": " << dir.error();
    EXPECT_EQ(*dir, c.expected) << c.what;
  }
}

TEST(AppDataDir, WithoutHomeUsesThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    GTEST_SKIP() << "the current user has no home in the password database";
  }
  // Built before app_data_dir runs, since getpwuid returns static storage that a later lookup may
  // overwrite.
  const fs::path expected = fs::path(entry->pw_dir) / ".local" / "share" / "id";
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  // An empty HOME must count as unset; otherwise the result would be a relative path.
  for (const auto& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv scoped_home("HOME", home);
    auto dir = app_data_dir("id");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, expected);
  }
}

TEST(TempDir, IsTmpdirWhenSetElseTmp) {
  const struct {
    std::optional<std::string> tmpdir;
    fs::path expected;
  } cases[] = {
      {"/var/tmp/mine", "/var/tmp/mine"},
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
  };
  for (const auto& c : cases) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(temp_dir(), c.expected);
  }
}

TEST(PerUserTempDir, IsInTheRuntimeDirectoryWhenItIsOursElseCarriesTheUid) {
  testing::TempDir scratch;
  const fs::path ours = scratch / "runtime";
  fs::create_directory(ours);
  { std::ofstream(scratch / "file") << "x"; }
  // Root can hand a directory to another user; anybody else finds one of root's at "/".
  fs::path theirs = "/";
  if (::geteuid() == 0) {
    theirs = scratch / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  // The fallback lies under TMPDIR, which users may share, so the name ends in the effective user
  // id: for user 1000 it is /var/tmp/t/veltrun-configs-1000. Inside a runtime directory of our own
  // the plain name is enough.
  const fs::path fallback = "/var/tmp/t/veltrun-configs-" + std::to_string(::geteuid());
  const struct {
    const char* what;
    std::optional<std::string> runtime;
    fs::path expected;
  } cases[] = {
      {"our runtime directory", ours.string(), ours / "veltrun-configs"},
      {"unset", std::nullopt, fallback},
      {"empty", "", fallback},
      {"relative", "run/user", fallback},
      {"missing", (scratch / "missing").string(), fallback},
      {"not a directory", (scratch / "file").string(), fallback},
      {"another user's", theirs.string(), fallback},
  };
  ScopedEnv tmpdir("TMPDIR", "/var/tmp/t");
  for (const auto& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(per_user_temp_dir("veltrun-configs"), c.expected) << c.what;
  }
}

TEST(ResourceDir, IsTheDirectoryOfTheExecutable) {
  auto dir = resource_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->is_absolute());
  // Compares the directories themselves and not their spelling, so a symbolic link in the build
  // path does not matter.
  EXPECT_TRUE(fs::equivalent(*dir, VELTRUN_TEST_BINARY_DIR));
}

}  // namespace
}  // namespace veltrun
