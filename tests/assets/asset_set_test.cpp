// Lookup and decompression of embedded asset sets: the program's own (generated from whatever
// front-end build was embedded), a generated fixture with awkward file names, and hand-built
// sets with broken streams.
#include "assets/asset_set.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/frontend_assets.hpp"
#include "assets/perfect_hash.hpp"
#include "test_asset_sets.hpp"

namespace veltrun {

// A const at namespace scope has internal linkage unless declared extern, and inside the unnamed
// namespace below this would name a different object, so the declaration sits out here in veltrun.
extern const AssetSet FIXTURE_ASSETS;

namespace {

using testing::brotli;
using testing::bytes_of;
using testing::OwnedAssetSet;

// source_dir is the tree whose files the set is compared with; name becomes the last part of the
// test's name, where gtest wants letters, digits and underscores.
struct GeneratedSet {
  const char* name;
  const AssetSet* set;
  const char* source_dir;
};

class GeneratedAssetSet : public ::testing::TestWithParam<GeneratedSet> {
 protected:
  const AssetSet& set() const { return *GetParam().set; }
  std::map<std::string, std::vector<std::uint8_t>> sources() const {
    return testing::read_tree(GetParam().source_dir);
  }
};

TEST_P(GeneratedAssetSet, EveryFileSitsAtItsOwnIndexAndDecompressesToItsBytes) {
  const auto files = sources();
  ASSERT_FALSE(files.empty());
  ASSERT_EQ(set().entries.size(), files.size());
  // One displacement pair serves up to five files, rounded up: 5 files give (5 + 4) / 5 = 1 pair,
  // 6 give 2.
  EXPECT_EQ(set().displacements.size(), (files.size() + 4) / 5);
  for (const auto& [path, bytes] : files) {
    // The slot is recomputed with the runtime's rule, so an entry stored at the wrong index is
    // told apart from a stream that does not decompress.
    const std::size_t index =
        table_index(path, set().hash_key, set().displacements, set().entries.size());
    EXPECT_EQ(set().entries[index].path, path);
    const auto got = set().get(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
}

TEST_P(GeneratedAssetSet, OtherPathsAreNotFound) {
  std::vector<std::string> misses = {"", "/", "index.html", "/missing.js", "/assets/"};
  for (const auto& [path, bytes] : sources()) {
    // Only a to z are shifted, so the bytes of UTF-8 names stay as they are. A file whose path has
    // no lowercase letter would equal its own upper and fail the test by being found.
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    // The added NUL checks that the whole length is compared, not just the text up to a
    // terminator.
    misses.insert(misses.end(),
                  {path + "x", path + "/", path.substr(1), path.substr(0, path.size() - 1), upper,
                   "/" + path, path + std::string(1, '\0')});
  }
  for (const std::string& path : misses) EXPECT_FALSE(set().get(path).has_value()) << path;
}

TEST_P(GeneratedAssetSet, EachScriptHashEqualsOneGlobalHash) {
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : sources()) {
    if (path.ends_with(".js")) expected.push_back(testing::csp_sha256(bytes));
  }
  ASSERT_EQ(set().global_hashes.size(), expected.size());
  for (const ScriptHash& hash : set().global_hashes) {
    EXPECT_EQ(hash.kind, ScriptHash::Kind::Script);
    // 32 digest bytes make 44 base64 characters; with the 8 of 'sha256- in front and the closing
    // quote that is 8 + 44 + 1 = 53.
    EXPECT_EQ(hash.source.size(), 53u) << hash.source;
  }
  // Equal counts plus one match for each expected hash leave no room for strays. Two scripts with
  // the same bytes would break this, as their hash would be expected twice yet must be found once.
  for (const std::string& source : expected) {
    EXPECT_EQ(std::count_if(set().global_hashes.begin(), set().global_hashes.end(),
                            [&](const ScriptHash& h) { return h.source == source; }),
              1)
        << source;
  }
  // No page has hashes of its own, so every page gets exactly the global ones.
  EXPECT_TRUE(set().page_hashes.entries.empty());
  EXPECT_EQ(set().script_hashes("/index.html").size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Embedded, GeneratedAssetSet,
    ::testing::Values(GeneratedSet{"Frontend", &FRONTEND_ASSETS, VELTRUN_DIST_WEB_DIR},
                      GeneratedSet{"Fixture", &FIXTURE_ASSETS, VELTRUN_FIXTURE_WEB_DIR}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AssetSetGet, BrokenStreamsCountAsMissing) {
  const std::string text(10000, 'v');
  auto whole = brotli(text);
  auto truncated = std::vector<std::uint8_t>(
      whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  // A full stream with one byte left over: the decoder reaches its end before the input does, and
  // get still has to answer with nothing.
  auto trailing = whole;
  trailing.push_back(0x00);
  OwnedAssetSet assets({{"/ok.js", whole},
                        {"/garbage.js", bytes_of("this is not a brotli stream at all")},
                        {"/truncated.js", truncated},
                        {"/trailing.js", trailing},
                        {"/empty.js", {}}});
  ASSERT_TRUE(assets.set().get("/ok.js").has_value());
  EXPECT_EQ(*assets.set().get("/ok.js"), bytes_of(text));
  for (const char* path : {"/garbage.js", "/truncated.js", "/trailing.js", "/empty.js"}) {
    EXPECT_FALSE(assets.set().get(path).has_value()) << path;
  }
}

TEST(AssetSetGet, LargeFilesPassThroughTheChunkedStream) {
  // Incompressible input keeps the stream larger than one input chunk; repetitive input
  // expands to many output chunks.
  std::mt19937 rng(7);
  std::string noise(50000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  std::string lines;
  // Each line is 6 characters plus the digits of i, 208,890 bytes in total.
  for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i) + "\n";
  OwnedAssetSet assets({{"/noise.bin", brotli(noise)}, {"/lines.txt", brotli(lines)}});
  EXPECT_GT(assets.set().entries.size(), 0u);
  EXPECT_EQ(assets.set().get("/noise.bin"), bytes_of(noise));
  EXPECT_EQ(assets.set().get("/lines.txt"), bytes_of(lines));
}

TEST(AssetSetGet, AnEmptySetFindsNothing) {
  const AssetSet empty{};
  EXPECT_FALSE(empty.get("/index.html").has_value());
  EXPECT_TRUE(empty.script_hashes("/index.html").empty());
}

TEST(AssetSetScriptHashes, PageHashesFollowTheGlobalOnes) {
  static constexpr ScriptHash kGlobal[] = {{ScriptHash::Kind::Script, "'sha256-global'"}};
  static constexpr ScriptHash kPage[] = {{ScriptHash::Kind::Style, "'sha256-page'"}};
  static constexpr PageHashesEntry kPages[] = {{"/index.html", kPage}};
  static constexpr Displacement kPageDisplacements[] = {{0, 0}};
  AssetSet set{};
  set.global_hashes = kGlobal;
  set.page_hashes = {kPages, kPageDisplacements, 1234};

  const auto page = set.script_hashes("/index.html");
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].source, "'sha256-global'");
  EXPECT_EQ(page[1].source, "'sha256-page'");
  EXPECT_EQ(page[1].kind, ScriptHash::Kind::Style);
  EXPECT_EQ(set.script_hashes("/other.html").size(), 1u);
}

}  // namespace
}  // namespace veltrun
