// The owner-only directory that holds the ini files (and with them the user's token).
#include "platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "support/run_in_child.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateDir, CreatesMissingParentsAndMakesItOwnerOnly) {
  const TempDir tmp;
  const auto dir = tmp.path() / "a" / "b" / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(mode_of(dir), 0700u);

  auto file = opened->write_file("t.ini", "[common]\r\ntoken = s3cret\n");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "t.ini");
  EXPECT_EQ(mode_of(*file), 0600u);
  EXPECT_EQ(read_file(*file), "[common]\r\ntoken = s3cret\n");
}

TEST(PrivateDir, ExistingDirectoryOfOursIsNarrowedAndItsOtherFilesLeftAlone) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  { std::ofstream(dir / "other.ini") << "keep me"; }
  { std::ofstream(dir / "t.ini") << "a much longer old content than the new one"; }
  ::chmod((dir / "t.ini").c_str(), 0644);

  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_TRUE(opened->write_file("t.ini", "new"));
  EXPECT_EQ(read_file(dir / "t.ini"), "new");
  EXPECT_EQ(mode_of(dir / "t.ini"), 0600u);
  EXPECT_EQ(read_file(dir / "other.ini"), "keep me");
}

TEST(PrivateDir, RefusesASymbolicLinkInItsPlace) {
  const TempDir tmp;
  const fs::path& base = tmp.path();
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "veltrun-configs");

  auto opened = PrivateDir::open_or_create(base / "veltrun-configs");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), (base / "veltrun-configs").string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

TEST(PrivateDir, RefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  fs::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);

  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), dir.string() + " belongs to another user");
}

TEST(PrivateDir, RefusesSomethingThatIsNotADirectory) {
  const TempDir tmp;
  const auto path = tmp.path() / "veltrun-configs";
  { std::ofstream(path) << "x"; }
  auto opened = PrivateDir::open_or_create(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), os_error_text(ENOTDIR));
}

TEST(PrivateDir, ParentThatCannotHoldADirectoryGivesTheOsError) {
  const TempDir tmp;
  const auto file = tmp.path() / "plain-file";
  { std::ofstream(file) << "x"; }
  auto opened = PrivateDir::open_or_create(file / "veltrun-configs");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), os_error_text(ENOTDIR));
}

TEST(PrivateDir, FilesArePlainNamesAndNeverFollowLinksOrTakeOthersFiles) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened);

  for (const std::string& name :
       std::vector<std::string>{"", ".", "..", "../x.ini", "a/b.ini", std::string("a\0b", 3)}) {
    auto written = opened->write_file(name, "x");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), os_error_text(EINVAL));
  }

  const auto target = dir.parent_path() / "target";
  { std::ofstream(target) << "untouched"; }
  fs::create_symlink(target, dir / "link.ini");
  auto through_link = opened->write_file("link.ini", "token");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "link.ini is a symbolic link");
  EXPECT_EQ(read_file(target), "untouched");

  fs::create_directory(dir / "sub.ini");
  auto onto_dir = opened->write_file("sub.ini", "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error(), os_error_text(EISDIR));

  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  auto onto_fifo = opened->write_file("fifo.ini", "x");  // must not block
  EXPECT_FALSE(onto_fifo);

  if (::geteuid() == 0) {
    { std::ofstream(dir / "theirs.ini") << "theirs"; }
    ASSERT_EQ(::chown((dir / "theirs.ini").c_str(), 65534, 65534), 0);
    auto theirs = opened->write_file("theirs.ini", "token");
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error(), "theirs.ini belongs to another user");
    EXPECT_EQ(read_file(dir / "theirs.ini"), "theirs");
  }
}

TEST(PrivateDir, AWriteThatFailsPartWayLeavesNoFile) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened);
  { std::ofstream(dir / "old.ini") << "the previous run's text"; }
  const std::string big(8192, 'x');
  for (const std::string name : {"new.ini", "old.ini"}) {
    const std::string outcome = testing::run_in_child({.limit_file_size = 1000}, [&] {
      auto written = opened->write_file(name, big);
      return written ? std::string("written") : written.error();
    });
    EXPECT_EQ(outcome, os_error_text(EFBIG)) << name;
    EXPECT_FALSE(fs::exists(dir / name)) << name << ": a cut-off file was left";
  }
}

}  // namespace
}  // namespace veltrun
