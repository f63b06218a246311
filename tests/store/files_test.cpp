// Whole-file reads and atomic replacement in the platform layer.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include "support/run_in_child.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::ChildOptions;
using testing::entries;
using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Flattens the result to one string, so a failed comparison prints the system's error text instead
// of a bare false, and a forked child can return the outcome through run_in_child, which carries
// only text.
std::string error_or_ok(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

TEST(ReadWholeFile, GivesEveryByte) {
  TempDir dir;
  // The explicit length of 6 keeps the embedded NUL: built from the literal alone, the string
  // would end after "a". The 0xff byte and the CR LF pair would expose any text decoding or
  // newline translation.
  const std::string bytes("a\0b\xff\r\n", 6);
  write_file(dir / "f", bytes);
  EXPECT_EQ(read_whole_file(dir / "f"), bytes);
  // An empty file is a successful read of zero bytes; a result holding an error would not compare
  // equal to "".
  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
}

TEST(ReadWholeFile, FailuresCarryTheSystemText) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "secret", "x");
  fs::permissions(dir / "secret", fs::perms::none);
  // mkdtemp makes the directory 0700, which would stop a child with another uid before it reached
  // the file. Opening it up leaves the file's own mode as the cause of the refusal.
  fs::permissions(dir.path(), fs::perms::all);

  EXPECT_EQ(read_whole_file(dir / "absent").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_whole_file(dir / "folder").error(), "Is a directory (os error 21)");
  // Root bypasses permission bits, so the read has to happen in a child that has given up root.
  EXPECT_EQ(run_in_child({.unprivileged = true},
                         [&] {
                           auto read = read_whole_file(dir / "secret");
                           return read ? std::string("read") : read.error();
                         }),
            "Permission denied (os error 13)");
}

TEST(FileMetadataReadable, TellsPresentFromAbsent) {
  TempDir dir;
  write_file(dir / "f", "x");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(file_metadata_readable(dir / "f"));
  EXPECT_TRUE(file_metadata_readable(dir.path()));
  EXPECT_FALSE(file_metadata_readable(dir / "absent"));
  // The link itself exists but its target does not, so the check has to follow links.
  EXPECT_FALSE(file_metadata_readable(dir / "dangling"));
}

TEST(ReplaceFileContents, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "first")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "first");
  // Growing the content and then emptying it shows that no bytes of an earlier version survive.
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "second, longer than the first")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "second, longer than the first");
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

TEST(ReplaceFileContents, KeepsThePermissionBitsOfTheReplacedFile) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  // 0640 differs from both 0600, usual for private temporary files, and 0644, which umask 022
  // gives, so neither default would pass.
  fs::permissions(dir / "data.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "ok");
  EXPECT_EQ(testing::perms_of(dir / "data.json"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ReplaceFileContents, NeverWritesThroughASymbolicLink) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere / "outside.json", "outside");
  fs::create_symlink(elsewhere / "outside.json", dir / "data.json");
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "ok");
  EXPECT_EQ(read_file(elsewhere / "outside.json"), "outside");
  // is_symlink looks at the entry itself: the link is gone and a regular file has its name.
  EXPECT_FALSE(fs::is_symlink(dir / "data.json"));
  EXPECT_EQ(read_file(dir / "data.json"), "new");
}

// Each refusal leaves what was there untouched and no temporary file behind.
TEST(ReplaceFileContents, RefusalsLeaveEverythingAsItWas) {
  {
    TempDir dir;
    fs::create_directory(dir / "data.json");
    write_file(dir / "data.json" / "inside", "kept");
    EXPECT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / "data.json" / "inside"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
  {
    TempDir dir;
    EXPECT_EQ(error_or_ok(replace_file_contents(dir / "gone" / "data.json", "new")),
              "No such file or directory (os error 2)");
    // The missing parent is not created on the way to the error.
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  {
    // The directory is writable, so only the file's own mode can refuse the save.
    TempDir dir;
    write_file(dir / "data.json", "old");
    // With no write bit for anyone, the mode refuses the file's owner as well as uid 65534. A
    // rename needs write permission only on the directory, so it alone would not be refused here.
    fs::permissions(dir / "data.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::all);
    EXPECT_EQ(run_in_child({.unprivileged = true},
                           [&] { return error_or_ok(replace_file_contents(dir / "data.json", "new")); }),
              "Permission denied (os error 13)");
    EXPECT_EQ(read_file(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
  {
    // A disk that fills up half-way through the write (a file size limit stands in for it).
    TempDir dir;
    write_file(dir / "data.json", "old");
    // With a limit of 1000, at most the first 1000 of these 8192 bytes can be written before a
    // write fails with EFBIG. run_in_child ignores SIGXFSZ, so the child survives to report that
    // error.
    const std::string big(8192, 'x');
    EXPECT_EQ(run_in_child({.limit_file_size = 1000},
                           [&] { return error_or_ok(replace_file_contents(dir / "data.json", big)); }),
              "File too large (os error 27)");
    EXPECT_EQ(read_file(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
}

TEST(CreateDirectoryTree, CreatesMissingParentsAndReportsFailures) {
  TempDir dir;
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "a" / "b" / "c")), "ok");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // A directory that already exists counts as success, so the call can be repeated.
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "a")), "ok");
  write_file(dir / "file", "x");
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "file" / "sub")), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace veltrun
