// Set-up over temporary data and resource directories: the frpc path it chooses and what it
// leaves in settings.json, the tray it asks for, and the failures that stop the program.
#include "lib/setup_app.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "frpc_manager/frpc_location.hpp"
#include "lib/app_handlers.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::FakeEngine;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// <data>/com.qelvo.veltrun, a resource directory and a fallback base, each empty at first.
class SetupDirs : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and so destroyed after them.
  TempDir root;
  // SetUp leaves this directory out, so a test can see whether the code under test makes it.
  fs::path data = root / "data" / "com.qelvo.veltrun";
  fs::path resources = root / "resources";
  fs::path fallback = root / "fallback";
  // Four bytes for each of 32 x 32 pixels, 4096 in all. The fixture owns them because the image in
  // inputs() only refers to them.
  std::vector<std::uint8_t> icon_pixels = std::vector<std::uint8_t>(32 * 32 * 4, 0x7f);

  void SetUp() override {
    fs::create_directories(resources);
    fs::create_directories(fallback);
  }

  // Puts the shipped frpc under `base` and answers its path as set-up reports it.
  std::string ship_frpc(const fs::path& base) {
    fs::create_directories(base / kShippedFrpcDir);
    write_file(base / kShippedFrpcDir / kShippedFrpcName, "#!/bin/sh\n");
    return path_to_text(base / kShippedFrpcDir / kShippedFrpcName);
  }

  // A new store over the same directory each time, so the checks read back what is on disk and not
  // what an earlier store object may hold.
  ConfigStore store() { return ConfigStore(data); }
  fs::path settings_file() { return data / "settings.json"; }
  std::expected<fs::path, std::string> resource_lookup() { return resources; }

  // Settings that cannot be read are replaced by the defaults here, so choose_frpc_path gets an
  // empty saved path for them. It also gets the store, through which it can save what it finds.
  std::string choose(const std::expected<fs::path, std::string>& resource_dir) {
    ConfigStore s = store();
    AppSettings loaded = s.load_settings().value_or(AppSettings{});
    return choose_frpc_path(s, loaded, resource_dir, fallback);
  }

  // The two lookups capture the fixture, so the inputs must not outlive the test. The failure
  // cases start from this complete set and spoil one input each.
  SetupInputs inputs() {
    return SetupInputs{
        .app_data_dir = [this]() -> std::expected<fs::path, std::string> { return data; },
        .resource_dir = [this]() -> std::expected<fs::path, std::string> { return resources; },
        .frpc_fallback_base = fallback,
        .default_window_icon = shell::RgbaImage{icon_pixels, 32, 32},
    };
  }
};

TEST_F(SetupDirs, FirstStartWithTheShippedFrpcSavesItsPath) {
  const std::string shipped = ship_frpc(resources);
  EXPECT_EQ(choose(resource_lookup()), shipped);
  auto saved = store().load_settings();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(
      *saved,
      (AppSettings{.frpc_path = shipped, .minimize_to_tray = true, .frp_token = std::nullopt}));
}

// With nothing found, not even the defaults are written: the settings file must not exist
// afterwards.
TEST_F(SetupDirs, FirstStartWithoutAShippedFrpcLeavesThePathEmptyAndWritesNothing) {
  EXPECT_EQ(choose(resource_lookup()), "");
  EXPECT_FALSE(fs::exists(settings_file()));
}

// The resource directory exists but is empty, so the search has to go on to the fallback base.
TEST_F(SetupDirs, TheShippedFrpcUnderTheFallbackBaseCountsToo) {
  const std::string shipped = ship_frpc(fallback);
  EXPECT_EQ(choose(resource_lookup()), shipped);
  EXPECT_EQ(store().load_settings()->frpc_path, shipped);
}

// The frpc is there under the fallback base, yet the answer is empty: a failed resource lookup
// ends the search before the fallback is tried.
TEST_F(SetupDirs, WithoutAResourceDirectoryNothingIsSearched) {
  ship_frpc(fallback);
  EXPECT_EQ(choose(std::unexpected(std::string("no executable path"))), "");
  EXPECT_FALSE(fs::exists(settings_file()));
}

// A shipped frpc is present as well, so a choice that preferred it would show. It is enough that
// the saved path exists, which is why a directory passes, and a relative path is returned without
// being made absolute.
TEST_F(SetupDirs, ASavedPathThatExistsIsUsedAsItIsAndTheFileIsLeftAlone) {
  ship_frpc(resources);
  const fs::path relative_base = root / "cwd";
  fs::create_directories(relative_base / "bin");
  write_file(relative_base / "bin" / "frpc", "");
  // The current directory belongs to the whole process, so it is remembered here and put back
  // after the loop for the tests that follow.
  const fs::path cwd = fs::current_path();
  fs::current_path(relative_base);
  struct Case {
    const char* name;
    std::string saved;
  };
  const Case cases[] = {
      {"a file", path_to_text(relative_base / "bin" / "frpc")},
      {"a directory", path_to_text(relative_base / "bin")},
      {"relative to the current directory", "bin/frpc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        store().save_settings({.frpc_path = c.saved, .minimize_to_tray = false, .frp_token = "t"}));
    // The bytes are compared, not the parsed settings, so rewriting the file with equal values in
    // another layout would be noticed too.
    const std::string before = read_file(settings_file());
    EXPECT_EQ(choose(resource_lookup()), c.saved);
    EXPECT_EQ(read_file(settings_file()), before);
  }
  fs::current_path(cwd);
}

// Both other settings differ from their defaults, so saving a fresh AppSettings with only the new
// path would fail the comparison. The token also takes non-ASCII text through the file and back.
TEST_F(SetupDirs, ASavedPathThatIsGoneIsReplacedByTheShippedOneKeepingTheOtherSettings) {
  const std::string shipped = ship_frpc(resources);
  ASSERT_TRUE(store().save_settings({.frpc_path = path_to_text(root / "gone" / "frpc"),
                                     .minimize_to_tray = false,
                                     .frp_token = "令牌-1"}));
  EXPECT_EQ(choose(resource_lookup()), shipped);
  EXPECT_EQ(*store().load_settings(),
            (AppSettings{.frpc_path = shipped, .minimize_to_tray = false, .frp_token = "令牌-1"}));
}

// The answer and the file part ways here: this run gets an empty path, while the saved one stays
// for a later start when the file may be back.
TEST_F(SetupDirs, ASavedPathThatIsGoneWithoutAShippedFrpcStaysSaved) {
  const AppSettings saved{
      .frpc_path = "/nonexistent/frpc", .minimize_to_tray = true, .frp_token = std::nullopt};
  ASSERT_TRUE(store().save_settings(saved));
  EXPECT_EQ(choose(resource_lookup()), "");
  EXPECT_EQ(*store().load_settings(), saved);
}

// choose() passes defaults on for these files, so saving the found path would replace whatever the
// user had in them. The first text breaks off in the middle of `false`, the second is not UTF-8.
TEST_F(SetupDirs, AnUnreadableSettingsFileIsNeverOverwrittenTheFoundPathServesThisRunOnly) {
  const std::string shipped = ship_frpc(resources);
  fs::create_directories(data);
  for (const char* content : {"{\"frpcPath\": \"x\", \"minimizeToTray\": fal", "\xff\xfe\x00"}) {
    SCOPED_TRACE(content);
    write_file(settings_file(), content);
    EXPECT_EQ(choose(resource_lookup()), shipped);
    EXPECT_EQ(read_file(settings_file()), content);
  }
}

TEST_F(SetupDirs, SetupLeavesTheStateTheTrayAndTheCloseHandler) {
  const std::string shipped = ship_frpc(resources);
  FakeEngine engine;
  auto managed = setup_app(engine, inputs());
  ASSERT_TRUE(managed) << managed.error();

  EXPECT_TRUE(fs::is_directory(data));  // created with its missing parents
  EXPECT_EQ(managed->resource_dir, resources);
  EXPECT_TRUE(managed->main_close_handler);
  // Holds the lock until the test ends. It is declared after managed and so is released before the
  // state it guards is destroyed.
  auto state = managed->app_state->lock();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->frpc_path, shipped);
  EXPECT_EQ((*state)->store.data_dir(), data);

  EXPECT_EQ(engine.calls, std::vector<std::string>{"create_tray main-tray"});
  ASSERT_TRUE(engine.tray);
  EXPECT_EQ(engine.tray->id, "main-tray");
  EXPECT_FALSE(engine.tray->menu_on_left_click);
  ASSERT_EQ(engine.tray->menu.size(), 2u);
  EXPECT_EQ(engine.tray->menu[0].id, "show");
  EXPECT_EQ(engine.tray->menu[0].text, "显示主窗口");
  EXPECT_TRUE(engine.tray->menu[0].enabled);
  EXPECT_EQ(engine.tray->menu[1].id, "quit");
  EXPECT_EQ(engine.tray->menu[1].text, "退出");
  EXPECT_TRUE(engine.tray->menu[1].enabled);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((std::pair{engine.tray->icon.width, engine.tray->icon.height}), (std::pair{32u, 32u}));
  // Compared with the copy FakeEngine took during create_tray, since the span in the recorded
  // config need not stay valid.
  EXPECT_EQ(engine.tray_icon_pixels, icon_pixels);
}

// No frpc is shipped here, so the path ends up empty; broken settings cost the saved path but do
// not stop the program.
TEST_F(SetupDirs, AnUnreadableSettingsFileStillSetsUp) {
  fs::create_directories(data);
  write_file(settings_file(), "[[[");
  FakeEngine engine;
  auto managed = setup_app(engine, inputs());
  ASSERT_TRUE(managed) << managed.error();
  EXPECT_EQ(managed->app_state->lock().value()->frpc_path, "");
  EXPECT_EQ(read_file(settings_file()), "[[[");
}

TEST_F(SetupDirs, WithoutWindowMainThereIsNoCloseHandler) {
  FakeEngine engine;
  // FakeEngine answers has_window from this set, so set-up finds no main window to attach the
  // handler to.
  engine.windows.clear();
  auto managed = setup_app(engine, inputs());
  ASSERT_TRUE(managed) << managed.error();
  EXPECT_FALSE(managed->main_close_handler);
}

// The first two failures must come before the tray is asked for, hence the empty list of calls.
// For the data directory the lookup's own text gives way to a fixed message, while the engine's
// tray error is passed on word for word.
TEST_F(SetupDirs, FailuresThatStopTheProgram) {
  {
    SCOPED_TRACE("no data directory");
    FakeEngine engine;
    SetupInputs no_data = inputs();
    no_data.app_data_dir = []() -> std::expected<fs::path, std::string> {
      return std::unexpected(std::string("no home directory found for the current user"));
    };
    auto managed = setup_app(engine, no_data);
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error(), "failed to resolve app data dir");
    EXPECT_TRUE(engine.calls.empty());
  }
  {
    SCOPED_TRACE("no default window icon");
    FakeEngine engine;
    SetupInputs no_icon = inputs();
    no_icon.default_window_icon.reset();
    auto managed = setup_app(engine, no_icon);
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error(), "default window icon not set");
    EXPECT_TRUE(engine.calls.empty());
  }
  {
    SCOPED_TRACE("the tray cannot be made");
    FakeEngine engine;
    engine.tray_error = "the tray icon main-tray already exists";
    auto managed = setup_app(engine, inputs());
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error(), "the tray icon main-tray already exists");
  }
}

// The Linux places: XDG_DATA_HOME and the directory of /proc/self/exe.
#ifndef _WIN32
TEST(PlatformSetupInputs, TheDataDirectoryIsNamedAfterTheIdentifierUnderXdgDataHome) {
  TempDir home;
  const char* previous = std::getenv("XDG_DATA_HOME");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  SetupInputs inputs = platform_setup_inputs("com.qelvo.veltrun", std::nullopt);
  // Asked while the variable still names the temporary directory. The old value is restored before
  // the first assertion, so a failing check cannot leave the changed one to other tests.
  auto dir = inputs.app_data_dir();
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.path() / "com.qelvo.veltrun");
  auto resources = inputs.resource_dir();
  ASSERT_TRUE(resources) << resources.error();
  EXPECT_EQ(*resources, fs::canonical("/proc/self/exe").parent_path());
}
#endif

}  // namespace
}  // namespace veltrun
