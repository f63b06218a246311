// Where the shipped frpc is found, and what counts as an existing frpc path.
#include "frpc_manager/frpc_location.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace veltrun::test {
namespace {

namespace fs = std::filesystem;

// Windows itself drops trailing spaces from a path's last name, so there "frpc " is "frpc".
#ifdef _WIN32
constexpr bool kTrailingSpaceIsDropped = true;
#else
constexpr bool kTrailingSpaceIsDropped = false;
#endif

fs::path ship(const fs::path& base, const std::string& name = "qelvo_frpc_win-x86") {
  fs::create_directories(base / "binaries");
  std::ofstream(base / "binaries" / name) << "frpc";
  return base / "binaries" / name;
}

TEST(LocateShippedFrpc, ResourceDirectoryWinsOverTheBuildTimeBase) {
  const auto resources = fresh_dir("res");
  const auto fallback = fresh_dir("fallback");
  const auto in_resources = ship(resources);
  ship(fallback);
  EXPECT_EQ(locate_shipped_frpc(resources, fallback), in_resources.string());
}

TEST(LocateShippedFrpc, FallsBackToTheBuildTimeBase) {
  const auto fallback = fresh_dir("fallback");
  const auto shipped = ship(fallback);
  EXPECT_EQ(locate_shipped_frpc(fresh_dir("res"), fallback), shipped.string());
  EXPECT_EQ(locate_shipped_frpc(fresh_dir("res") / "missing", fallback), shipped.string());
}

TEST(LocateShippedFrpc, NameIsExactNoExtensionAdded) {
  const auto resources = fresh_dir("res");
  ship(resources, "qelvo_frpc_win-x86.exe");
  EXPECT_EQ(locate_shipped_frpc(resources, fresh_dir("fallback")), std::nullopt);
}

TEST(LocateShippedFrpc, OneArgumentFormSearchesTheCompiledInBase) {
  const auto resources = fresh_dir("res");
  const auto shipped = ship(resources);
  EXPECT_EQ(locate_shipped_frpc(resources), shipped.string());
}

TEST(TrustedFallbackBase, OnlyAbsolutePathsAndOnWindowsOnlyThoseWithADrive) {
  using enum PathRules;
  struct Case {
    std::string_view base;
    bool posix;
    bool windows;
  };
  for (const Case& c : {
           Case{"", false, false},
           Case{"/usr/local/lib/veltrun", true, false},  // the current drive's root on Windows
           Case{"\\usr\\local\\lib\\veltrun", false, false},
           Case{"C:\\Program Files\\Veltrun", false, true},
           Case{"d:/veltrun", false, true},
           Case{"C:", false, false},
           Case{"C:veltrun", false, false},  // relative to drive C's current directory
           Case{"\\\\server\\share\\veltrun", false, false},
           Case{"\\\\?\\C:\\veltrun", false, false},
           Case{"1:\\veltrun", false, false},
           Case{"lib/veltrun", false, false},
           Case{"./lib", false, false},
           Case{"~/veltrun", false, false},
       }) {
    EXPECT_EQ(trusted_fallback_base(c.base, posix), c.posix) << "'" << c.base << "'";
    EXPECT_EQ(trusted_fallback_base(c.base, windows), c.windows) << "'" << c.base << "'";
  }
}

TEST(ShippedFrpcBases, TheResourceDirectoryThenATrustedBaseOnly) {
  const fs::path resources = fresh_dir("res");
  const fs::path absolute = fresh_dir("fallback");
  EXPECT_EQ(shipped_frpc_bases(resources, absolute), (std::vector{resources, absolute}));
  std::vector<fs::path> untrusted_bases = {"", "lib/veltrun", "./lib"};
#ifdef _WIN32
  untrusted_bases.insert(
      untrusted_bases.end(),
      {"/usr/local/lib/veltrun", "\\usr\\local\\lib\\veltrun", "C:veltrun", "\\\\server\\share"});
#endif
  for (const fs::path& untrusted : untrusted_bases) {
    EXPECT_EQ(shipped_frpc_bases(resources, untrusted), std::vector{resources}) << untrusted;
  }
#ifdef _WIN32
  // What the Windows builds are given by default: no second base at all.
  EXPECT_EQ(build_time_frpc_base(), fs::path());
  EXPECT_EQ(shipped_frpc_bases(resources, build_time_frpc_base()), std::vector{resources});
#endif
}

// Makes `dir` the current directory (and so, on Windows, its drive the current drive) while it
// lives.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const fs::path& dir) : before_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~CurrentDirectory() { fs::current_path(before_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  fs::path before_;
};

TEST(LocateShippedFrpc, AnFrpcPlantedWhereABaseWithoutRootOrDriveLeadsIsNotFound) {
  const fs::path planted = fresh_dir("planted");
  ship(planted);
  const CurrentDirectory here(planted.parent_path());
  std::vector<fs::path> leading_there = {planted.filename()};
#ifdef _WIN32
  // "\...\planted": the same folder, on whichever drive is current.
  leading_there.push_back(planted.root_directory() / planted.relative_path());
#endif
  for (const fs::path& base : leading_there) {
    ASSERT_TRUE(fs::exists(base / "binaries" / "qelvo_frpc_win-x86")) << base;
    EXPECT_EQ(locate_shipped_frpc(fresh_dir("res"), base), std::nullopt) << base;
  }
}

#ifndef _WIN32  // Windows names are UTF-16: there is no byte that is not UTF-8 to make one of
TEST(LocateShippedFrpc, PathThatIsNotUtf8ComesBackWithReplacementCharacters) {
  const auto resources = fresh_dir("res") / "caf\xE9";
  ship(resources);
  const auto found = locate_shipped_frpc(resources, fresh_dir("fallback"));
  ASSERT_TRUE(found);
  EXPECT_NE(found->find("caf\xEF\xBF\xBD/binaries/qelvo_frpc_win-x86"), std::string::npos);
}
#endif

TEST(FrpcBinaryExists, AnythingWhoseMetadataCanBeRead) {
  const auto dir = fresh_dir("exists");
  const auto file = ship(dir);

  struct Case {
    std::string path;
    bool exists;
  };
  for (const auto& c :
       {Case{"", false}, Case{file.string(), true}, Case{dir.string(), true},  // a directory counts
        Case{(dir / "missing").string(), false}, Case{(file / "below-a-file").string(), false},
        Case{file.string() + " ", kTrailingSpaceIsDropped}}) {  // no trimming of ours
    EXPECT_EQ(frpc_binary_exists(c.path), c.exists) << "'" << c.path << "'";
  }
#ifndef _WIN32  // mingw's std::filesystem makes no symbolic links
  fs::create_symlink(file, dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_TRUE(frpc_binary_exists((dir / "link").string()));
  EXPECT_FALSE(frpc_binary_exists((dir / "dangling").string()));
#endif
}

}  // namespace
}  // namespace veltrun::test
