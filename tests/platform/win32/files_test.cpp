// Atomic replacement on Windows: what it refuses, what it keeps, and the sweep of leftovers
// while another save runs.
#include "platform/files.hpp"

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Turns success and failure into one string, so that a failed comparison prints the system's text
// instead of a bare false.
std::string error_or_ok(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set, so a flag test on it
// reads as true. Ask only about files known to exist.
DWORD attributes_of(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// Each refusal leaves what was there untouched and no temporary file behind.
TEST(ReplaceFileContentsOnWindows, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    // Prepares a fresh directory for the case. The lambdas below capture nothing, which lets them
    // convert to this plain function pointer.
    void (*arrange)(const TempDir& dir);
    fs::path target;  // inside the directory
    int error;
  };
  const Case cases[] = {
      {"a read-only file (the rename alone would replace it)",
       [](const TempDir& dir) {
         write_file(dir / "data.json", "old");
         SetFileAttributesW((dir / "data.json").c_str(), FILE_ATTRIBUTE_READONLY);
       },
       "data.json", ERROR_ACCESS_DENIED},
      {"a directory in its place",
       [](const TempDir& dir) {
         fs::create_directory(dir / "data.json");
         write_file(dir / "data.json" / "inside", "old");
       },
       "data.json", ERROR_ACCESS_DENIED},
      {"a missing directory", [](const TempDir&) {}, fs::path("gone") / "data.json",
       ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.arrange(dir);
    // Taken after the arrangement, so a temporary file left by the refused call shows up as an
    // extra name in the second listing.
    const std::vector<std::string> before = entries(dir.path());
    EXPECT_EQ(error_or_ok(replace_file_contents(dir.path() / c.target, "new")),
              os_error_text(c.error))
        << c.what;
    EXPECT_EQ(entries(dir.path()), before) << c.what;
    // For the directory case the old text lies in the file inside it. In the missing directory
    // case neither path exists, and the content check is skipped.
    const fs::path old =
        fs::is_directory(dir / "data.json") ? dir / "data.json" / "inside" : dir / "data.json";
    if (fs::exists(old)) {
      EXPECT_EQ(read_file(old), "old") << c.what;
    }
    // Windows refuses a plain delete of a read-only file, so the attribute is cleared before the
    // directory goes away. Where there is no such file the call fails without effect.
    SetFileAttributesW((dir / "data.json").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(ReplaceFileContentsOnWindows, AFileOpenWithoutWriteSharingIsRefusedAndKept) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  // Sharing reads alone makes every attempt to open the file for writing or deleting fail while
  // this handle is open. That is a sharing violation, unlike the access denied of a read-only
  // file.
  HANDLE reader = CreateFileW((dir / "data.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")),
            os_error_text(ERROR_SHARING_VIOLATION));
  CloseHandle(reader);
  EXPECT_EQ(read_file(dir / "data.json"), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(ReplaceFileContentsOnWindows, KeepsTheAttributesOfTheReplacedFile) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  ASSERT_TRUE(SetFileAttributesW((dir / "data.json").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "new");
  EXPECT_TRUE(attributes_of(dir / "data.json") & FILE_ATTRIBUTE_HIDDEN);

  // The counterpart: a file with no predecessor is not hidden, so the flag above came from the
  // replaced file.
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "fresh.json", "new")), "ok");
  EXPECT_FALSE(attributes_of(dir / "fresh.json") & FILE_ATTRIBUTE_HIDDEN);
}

// A bare file name is one in the current directory, for the rename as for everything else.
TEST(ReplaceFileContentsOnWindows, ABareNameIsReplacedInTheCurrentDirectory) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::string outcome = error_or_ok(replace_file_contents("data.json", "new"));
  // Put back before any check, because the current directory belongs to the whole process and
  // Windows will not delete one that is in use as such. The outcome is kept in a string until
  // then.
  fs::current_path(before);
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(FilesOnWindows, NamesOutsideTheAnsiCodePageWork) {
  TempDir dir;
  const fs::path folder = dir.path() / win32::to_wide("配置 目录");
  const fs::path file = folder / win32::to_wide("隧道设置.json");
  ASSERT_EQ(error_or_ok(create_directory_tree(folder)), "ok");
  // The first call creates the file and the second replaces it, so both ways run with a wide name.
  ASSERT_EQ(error_or_ok(replace_file_contents(file, "第一")), "ok");
  ASSERT_EQ(error_or_ok(replace_file_contents(file, "第二")), "ok");
  EXPECT_EQ(read_whole_file(file), "第二");
  EXPECT_TRUE(file_metadata_readable(file));
  // A leftover is named with a dot, the target's name, a dot, 16 hexadecimal digits and ".tmp".
  // The sweep has to match it with a wide name too, leaving the target as the single entry.
  write_file(folder / (L"." + file.filename().wstring() + L".0123456789abcdef.tmp"), "cut off");
  remove_leftover_temp_files(file);
  EXPECT_EQ(entries(folder).size(), 1u);
}

TEST(ReadWholeFileOnWindows, FailuresCarryTheSystemText) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  EXPECT_EQ(read_whole_file(dir / "absent").error(), os_error_text(ERROR_FILE_NOT_FOUND));
  // Opening a directory as a file is denied by Windows, yet its metadata can be read, as the last
  // check shows.
  EXPECT_EQ(read_whole_file(dir / "folder").error(), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(file_metadata_readable(dir / "absent"));
  EXPECT_TRUE(file_metadata_readable(dir / "folder"));
}

// A second copy of the program starting (and sweeping) while the first one saves must not
// break that save.
TEST(RemoveLeftoverTempFilesOnWindows, NeverBreaksASaveInProgress) {
  TempDir dir;
  std::atomic<bool> done = false;
  // A plain int is enough: the saver thread alone changes it, and it is read after the join. The
  // flag is atomic because the sweeping loop polls it while the saver runs.
  int failures = 0;
  std::thread saver([&] {
    for (int i = 0; i < 200; ++i) {
      if (!replace_file_contents(dir / "data.json",
                                 std::string(4096, static_cast<char>('a' + i % 26))))
        ++failures;
    }
    done = true;
  });
  while (!done) remove_leftover_temp_files(dir / "data.json");
  saver.join();
  EXPECT_EQ(failures, 0) << "saves that failed";
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

}  // namespace
}  // namespace veltrun
