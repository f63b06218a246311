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

// Uses lstat, so a link would show its own mode and not its target's. The mask drops the file type
// but keeps the setuid, setgid and sticky bits, so comparing with 0700 also proves that none of
// those is set.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateDir, CreatesMissingParentsAndMakesItOwnerOnly) {
  const TempDir tmp;
  // Two levels are missing above the directory itself, so open_or_create has to make the parents
  // as well.
  const auto dir = tmp.path() / "a" / "b" / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(mode_of(dir), 0700u);

  // Mixes both line endings on purpose: the bytes must reach the file unchanged, as the read below
  // checks.
  auto file = opened->write_file("t.ini", "[common]\r\ntoken = s3cret\n");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "t.ini");
  EXPECT_EQ(mode_of(*file), 0600u);
  EXPECT_EQ(read_file(*file), "[common]\r\ntoken = s3cret\n");
}

TEST(PrivateDir, ExistingDirectoryOfOursIsNarrowedAndItsOtherFilesLeftAlone) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  // The wide modes are set with chmod afterwards, because the umask could take bits away from a
  // mode given at creation.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0777);
  { std::ofstream(dir / "other.ini") << "keep me"; }
  { std::ofstream(dir / "t.ini") << "a much longer old content than the new one"; }
  ::chmod((dir / "t.ini").c_str(), 0644);

  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(mode_of(dir), 0700u);
  ASSERT_TRUE(opened->write_file("t.ini", "new"));
  // The old text was longer than the new one, so a write that didn't truncate would leave its tail
  // behind.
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
  // The refusal must come before anything is created or changed through the link.
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
}

TEST(PrivateDir, RefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  fs::create_directory(dir);
  // Any user but root serves here. Root could use the directory regardless of its mode, so the
  // refusal has to come from comparing owners and not from a failed access.
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);

  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), dir.string() + " belongs to another user");
}

// Where others may create names, as in a shared /tmp, another local user can take our name
// first to keep us out. A directory of ours of a name nobody can guess stands in, and later
// opens find that same one; nothing of the stranger's is touched or used.
TEST(PrivateDir, AStrangerInOurPlaceInASharedDirectoryGetsAStandIn) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    void (*plant)(const fs::path& at, const fs::path& elsewhere);
    std::string (*refusal)(const fs::path& at);  // where only we create names
  };
  // Carries the effective user id, so different users ask for different names in a shared
  // directory.
  const fs::path name = "veltrun-configs-" + std::to_string(::geteuid());
  const Case cases[] = {
      {"a link", false,
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, at);
       },
       [](const fs::path& at) { return at.string() + " is a symbolic link"; }},
      {"a file", false, [](const fs::path& at, const fs::path&) { std::ofstream(at) << "x"; },
       [](const fs::path&) { return os_error_text(ENOTDIR); }},
      {"another user's directory", true,
       [](const fs::path& at, const fs::path&) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       [](const fs::path& at) { return at.string() + " belongs to another user"; }},
  };
  for (const auto& c : cases) {
    // Passes over this one case instead of skipping the test, so the link and file cases run
    // without root too.
    if (c.needs_root && !root) continue;
    const TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0);
    const auto dir = tmp.path() / name;
    const auto elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    c.plant(dir, elsewhere);
    // Strangers of the stand-in's own form are passed over too.
    fs::create_directory_symlink(elsewhere, tmp.path() / (name.string() + "-AAAAAA"));
    if (root) {
      fs::create_directory(tmp.path() / (name.string() + "-BBBBBB"));
      ASSERT_EQ(::chown((tmp.path() / (name.string() + "-BBBBBB")).c_str(), 65534, 65534), 0);
    }

    auto opened = PrivateDir::open_or_create(dir);
    ASSERT_TRUE(opened) << c.what << ": " << opened.error();
    const fs::path stand_in = opened->path();
    const std::string stand_in_name = stand_in.filename().string();
    EXPECT_EQ(stand_in.parent_path(), tmp.path()) << c.what;
    EXPECT_TRUE(stand_in_name.starts_with(name.string() + "-")) << stand_in_name;
    EXPECT_EQ(stand_in_name.size(), name.string().size() + 7) << stand_in_name;
    EXPECT_NE(stand_in_name, name.string() + "-AAAAAA");
    EXPECT_NE(stand_in_name, name.string() + "-BBBBBB");
    struct stat st {};
    // Looks at the entry itself, so a link to a suitable directory would fail the check below.
    ASSERT_EQ(::lstat(stand_in.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(mode_of(stand_in), 0700u);
    auto file = opened->write_file("t.ini", "token = s3cret\n");
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, stand_in / "t.ini");
    EXPECT_EQ(mode_of(*file), 0600u);
    // Both links planted above lead here. An empty directory shows that neither was followed, even
    // by the write of the token.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;

    auto again = PrivateDir::open_or_create(dir);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->path(), stand_in) << "a second stand-in was made";

    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    auto refused = PrivateDir::open_or_create(dir);
    ASSERT_FALSE(refused) << c.what << ": only we create names here, so nobody took ours";
    EXPECT_EQ(refused.error(), c.refusal(dir));
  }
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
  // A regular file sits where the parent should be, so the failure arises in making or opening the
  // parents; the system's own text is passed on.
  auto opened = PrivateDir::open_or_create(file / "veltrun-configs");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), os_error_text(ENOTDIR));
}

TEST(PrivateDir, FilesArePlainNamesAndNeverFollowLinksOrTakeOthersFiles) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened);

  // A name must be a single path component, or a file could land outside the directory. The last
  // one is built with its length, 3, because a plain literal would end at the NUL and become a
  // valid "a".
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
  // Errors about a file give its bare name, while those about the directory give the full path.
  EXPECT_EQ(through_link.error(), "link.ini is a symbolic link");
  EXPECT_EQ(read_file(target), "untouched");

  fs::create_directory(dir / "sub.ini");
  auto onto_dir = opened->write_file("sub.ini", "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error(), os_error_text(EISDIR));

  // Opening a FIFO for writing normally waits for a reader, and none comes here. The exact error
  // is left open; what counts is that the call returns and fails.
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  auto onto_fifo = opened->write_file("fifo.ini", "x");  // must not block
  EXPECT_FALSE(onto_fifo);

  if (::geteuid() == 0) {
    { std::ofstream(dir / "theirs.ini") << "theirs"; }
    ASSERT_EQ(::chown((dir / "theirs.ini").c_str(), 65534, 65534), 0);
    // Root is allowed to write to this file, so permissions alone would not stop it; write_file
    // has to compare the owner itself.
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
  // 8192 bytes against a limit of 1000, so the file can be created and begun but not finished.
  const std::string big(8192, 'x');
  for (const std::string name : {"new.ini", "old.ini"}) {
    // The limit applies to a whole process, so the write runs in a child and the test program can
    // go on writing files. The outcome comes back as text.
    const std::string outcome = testing::run_in_child({.limit_file_size = 1000}, [&] {
      auto written = opened->write_file(name, big);
      return written ? std::string("written") : written.error();
    });
    EXPECT_EQ(outcome, os_error_text(EFBIG)) << name;
    // Applies to the file that existed before as well: its old text is not brought back, and a
    // missing file is preferred to half a configuration.
    EXPECT_FALSE(fs::exists(dir / name)) << name << ": a cut-off file was left";
  }
}

}  // namespace
}  // namespace veltrun
