// Whole-file reads and atomic replacement in the platform layer.
// The cases that need POSIX tools (a child process, file modes, symbolic links) are POSIX-only;
// Windows has its own in win32/files_test.cpp.
#include "platform/files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include <gtest/gtest.h>

#ifndef _WIN32
#include "support/run_in_child.hpp"
#endif
#include "platform/os_error.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

using testing::entries;
using testing::read_file;
using testing::TempDir;
#ifndef _WIN32
using testing::run_in_child;
#endif
using testing::write_file;
namespace fs = std::filesystem;

// Folds a result into one string, so that a failed comparison prints the system's error text
// instead of a bare false.
std::string error_or_ok(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// Holds a temporary file the way a save that still runs does (in another copy of the program).
class HeldLikeASave {
 public:
#ifdef _WIN32
  // Others may open the file for reading only while this handle is open. Without
  // FILE_SHARE_DELETE, an attempt to delete it fails.
  explicit HeldLikeASave(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  ~HeldLikeASave() { CloseHandle(handle_); }

 private:
  HANDLE handle_;
#else
  // The lock belongs to this open file description, so it also keeps out another descriptor in the
  // same process. That is why the sweep can be tested without a second process. A read-only
  // descriptor is enough for flock.
  explicit HeldLikeASave(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  // Closing the only descriptor also drops the lock.
  ~HeldLikeASave() { ::close(fd_); }

 private:
  int fd_;
#endif
};

TEST(ReadWholeFile, GivesEveryByte) {
  TempDir dir;
  // The length is given because the text holds a zero byte, at which the string would otherwise
  // end. The six bytes also include one that is not valid UTF-8 and a CR LF pair, which a
  // text-mode read could change.
  const std::string bytes("a\0b\xff\r\n", 6);
  write_file(dir / "f", bytes);
  EXPECT_EQ(read_whole_file(dir / "f"), bytes);
  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty"), "");
}

#ifndef _WIN32
TEST(ReadWholeFile, FailuresCarryTheSystemText) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "secret", "x");
  fs::permissions(dir / "secret", fs::perms::none);
  // The child runs as another user and must be able to pass through the directory. Only then does
  // the refusal come from the mode of the file itself.
  fs::permissions(dir.path(), fs::perms::all);

  EXPECT_EQ(read_whole_file(dir / "absent").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_whole_file(dir / "folder").error(), "Is a directory (os error 21)");
  // Root may read a file whatever its mode, so the read is done in a child without privileges.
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
  // The link exists but its target does not: the check follows links, so the answer is about the
  // target.
  EXPECT_FALSE(file_metadata_readable(dir / "dangling"));
}
#endif  // _WIN32

TEST(ReplaceFileContents, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "first")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "first");
  // Longer content and then empty content replace the first, so neither a cut-off text nor a
  // remaining tail of the old one would go unnoticed.
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "second, longer than the first")),
            "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "second, longer than the first");
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "")), "ok");
  EXPECT_EQ(read_file(dir / "data.json"), "");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}

#ifndef _WIN32
TEST(ReplaceFileContents, KeepsThePermissionBitsOfTheReplacedFile) {
  TempDir dir;
  write_file(dir / "data.json", "old");
  // This is mode 0640, which differs from the 0644 and 0600 that a new file commonly gets, so the
  // match below can only come from copying the old bits.
  fs::permissions(dir / "data.json",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "ok");
  EXPECT_EQ(testing::perms_of(dir / "data.json"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ReplaceFileContents, NeverWritesThroughASymbolicLink) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere / "outside.json", "outside");
  fs::create_symlink(elsewhere / "outside.json", dir / "data.json");
  // The link itself is replaced by a regular file. Writing through it would have changed a file
  // outside the directory.
  ASSERT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")), "ok");
  EXPECT_EQ(read_file(elsewhere / "outside.json"), "outside");
  EXPECT_FALSE(fs::is_symlink(dir / "data.json"));
  EXPECT_EQ(read_file(dir / "data.json"), "new");
}

// Each refusal leaves what was there untouched and no temporary file behind.
TEST(ReplaceFileContents, RefusalsLeaveEverythingAsItWas) {
  {
    TempDir dir;
    // The directory is not empty, so the check below can tell that its content survived.
    fs::create_directory(dir / "data.json");
    write_file(dir / "data.json" / "inside", "kept");
    EXPECT_EQ(error_or_ok(replace_file_contents(dir / "data.json", "new")),
              "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / "data.json" / "inside"), "kept");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
  {
    TempDir dir;
    // Missing parents are not created here; that is the job of create_directory_tree.
    EXPECT_EQ(error_or_ok(replace_file_contents(dir / "gone" / "data.json", "new")),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
  {
    // The directory is writable, so only the file's own mode can refuse the save.
    TempDir dir;
    write_file(dir / "data.json", "old");
    fs::permissions(dir / "data.json",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir.path(), fs::perms::all);
    // Renaming over a file needs write permission on the directory only, so a read-only file is
    // protected just because the save respects its mode.
    EXPECT_EQ(
        run_in_child({.unprivileged = true},
                     [&] { return error_or_ok(replace_file_contents(dir / "data.json", "new")); }),
        "Permission denied (os error 13)");
    EXPECT_EQ(read_file(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
  {
    // A disk that fills up half-way through the write (a file size limit stands in for it).
    TempDir dir;
    write_file(dir / "data.json", "old");
    // With 8192 bytes against a limit of 1000, the write fails after the temporary file has been
    // created. The old file must still be whole, and the partial one must be gone.
    const std::string big(8192, 'x');
    EXPECT_EQ(
        run_in_child({.limit_file_size = 1000},
                     [&] { return error_or_ok(replace_file_contents(dir / "data.json", big)); }),
        "File too large (os error 27)");
    EXPECT_EQ(read_file(dir / "data.json"), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
  }
}
#endif  // _WIN32

TEST(RemoveLeftoverTempFiles, TakesOnlyUnheldTemporaryFilesOfThatFile) {
  TempDir dir;
  // A temporary name is a dot, the file's name, another dot, 16 lowercase hex digits and ".tmp".
  const std::vector<std::string> leftovers = {".data.json.0123456789abcdef.tmp",
                                              ".data.json.fedcba9876543210.tmp"};
  // Apart from data.json itself, each name breaks the pattern in one place: a suffix after .tmp,
  // uppercase digits, 15 digits instead of 16, no digits, another file's name, or no leading dot.
  const std::vector<std::string> kept = {
      "data.json",
      ".data.json.0123456789abcdef.tmp.held",
#ifndef _WIN32  // where names ignore case, this is the same file as the first leftover
      ".data.json.0123456789ABCDEF.tmp",  // not a name we make
#endif
      ".data.json.0123456789abcde.tmp",
      ".data.json.tmp",
      ".other.json.0123456789abcdef.tmp",
      "data.json.0123456789abcdef.tmp",
  };
  for (const auto& name : leftovers) write_file(dir / name, "cut off");
  for (const auto& name : kept) write_file(dir / name, "keep");
  // A save of another copy of the program, still running, holds its file locked.
  const std::string held = ".data.json.00000000000000ff.tmp";
  // This name fits the pattern in full, so nothing but the lock can save the file from the sweep.
  write_file(dir / held, "being written");
  {
    // The holder has to live until the sweep is over; the braces let go of the file before the
    // directory is listed.
    HeldLikeASave holder(dir / held);
    remove_leftover_temp_files(dir / "data.json");
  }

  std::vector<std::string> expected = kept;
  expected.push_back(held);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
}

#ifndef _WIN32
// A second copy of the program starting (and sweeping) while the first one saves must not
// break that save.
TEST(RemoveLeftoverTempFiles, NeverBreaksASaveInProgress) {
  TempDir dir;
  int done[2];
  // Nothing is ever written to the pipe. It tells the parent that the child has ended, because the
  // read end reports a hang-up once the last write end is closed. For this the parent must close
  // its own write end too.
  ASSERT_EQ(::pipe(done), 0);
  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  // The child leaves through _exit, so it runs neither the destructor of the TempDir, which the
  // parent still uses, nor the remaining tests.
  if (saver == 0) {
    ::close(done[0]);
    // The count travels back as the exit status, which keeps only 8 bits, so it is capped at 100;
    // zero means that every save succeeded.
    int failures = 0;
    for (int i = 0; i < 200; ++i) {
      failures += replace_file_contents(dir / "data.json",
                                        std::string(4096, static_cast<char>('a' + i % 26)))
                      ? 0
                      : 1;
    }
    ::_exit(failures > 100 ? 100 : failures);
  }
  ::close(done[1]);
  for (;;) {
    // Sweeps without a pause, and at least once, while the poll with timeout 0 only looks whether
    // the child has ended. This gives the sweep many chances to meet a temporary file between its
    // creation and its renaming.
    remove_leftover_temp_files(dir / "data.json");
    pollfd finished{done[0], POLLIN, 0};
    if (::poll(&finished, 1, 0) == 1) break;
  }
  ::close(done[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  // The exit status means something only if the child ended normally, so a child killed by a
  // signal must fail here first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "saves that failed";
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"data.json"});
}
#endif  // _WIN32

TEST(CreateDirectoryTree, CreatesMissingParentsAndReportsFailures) {
  TempDir dir;
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "a" / "b" / "c")), "ok");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  // A directory that already exists is a success, so callers can ask for it before each use.
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "a")), "ok");
  write_file(dir / "file", "x");
#ifdef _WIN32
  // A file stands where a parent directory is needed. The two systems report this differently, and
  // the Windows text is looked up because it can depend on the system language.
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "file" / "sub")),
            os_error_text(ERROR_PATH_NOT_FOUND));
#else
  EXPECT_EQ(error_or_ok(create_directory_tree(dir / "file" / "sub")),
            "Not a directory (os error 20)");
#endif
}

}  // namespace
}  // namespace veltrun
