// Where the shipped frpc is found, and what counts as an existing frpc path.
#include "frpc_manager/frpc_location.hpp"

#include <filesystem>
#include <fstream>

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
  EXPECT_FALSE(build_time_frpc_base().empty());
  const auto resources = fresh_dir("res");
  const auto shipped = ship(resources);
  EXPECT_EQ(locate_shipped_frpc(resources), shipped.string());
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
