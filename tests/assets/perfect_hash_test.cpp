// The table layout the generator chooses, read back through the runtime's index rule.
#include "assets/perfect_hash.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/siphash.hpp"
#include "phf_builder.hpp"

namespace veltrun {
namespace {

std::vector<std::string> asset_like_keys(std::size_t n) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) {
    keys.push_back(i == 0 ? "/index.html"
                          : "/assets/chunk" + std::to_string(i) + "-" + std::to_string(i * 7919) +
                                (i % 2 ? ".js" : ".css"));
  }
  return keys;
}

TEST(PerfectHash, EveryKeyGetsItsOwnSlotAndTheRuntimeFindsIt) {
  for (const std::size_t n : {1u, 2u, 5u, 6u, 15u, 16u, 100u, 1000u}) {
    const auto keys = asset_like_keys(n);
    const auto layout = build_perfect_hash(keys);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    EXPECT_EQ(layout->displacements.size(), (n + 4) / 5) << n << " keys";

    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t slot = layout->slot_of_key[i];
      EXPECT_LT(slot, n);
      EXPECT_TRUE(slots.insert(slot).second) << keys[i] << " shares slot " << slot;
      EXPECT_EQ(table_index(keys[i], layout->hash_key, layout->displacements, n), slot) << keys[i];
    }
  }
}

TEST(PerfectHash, FifteenKeysUseThreePairs) {
  const auto layout = build_perfect_hash(asset_like_keys(15));
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->displacements.size(), 3u);
}

TEST(PerfectHash, NoKeysGiveAnEmptyTable) {
  const auto layout = build_perfect_hash({});
  ASSERT_TRUE(layout.has_value());
  EXPECT_TRUE(layout->displacements.empty());
  EXPECT_TRUE(layout->slot_of_key.empty());
}

TEST(PerfectHash, SameKeysGiveTheSameLayout) {
  const auto keys = asset_like_keys(40);
  const auto a = build_perfect_hash(keys);
  const auto b = build_perfect_hash(keys);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->slot_of_key, b->slot_of_key);
}

TEST(PerfectHash, RepeatedKeyIsRefused) {
  const std::vector<std::string> keys = {"/a.js", "/b.js", "/a.js"};
  const auto layout = build_perfect_hash(keys);
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error(), "duplicate table key: /a.js");
}

TEST(PerfectHash, IndexRuleFollowsTheFormula) {
  // (d2 + f1 * d1 + f2) mod 2^32, then mod the table size: the product wraps.
  const KeyHashes h{0, 0x80000000u, 3u};
  EXPECT_EQ(displaced_index(h, {2, 5}, 7), std::size_t{(0u + 5u + 3u) % 7u});
  EXPECT_EQ(displaced_index(h, {1, 0}, 1000), std::size_t{(0x80000003u) % 1000u});
  const KeyHashes max{0, 0xffffffffu, 0xffffffffu};
  EXPECT_EQ(displaced_index(max, {0xffffffffu, 0xffffffffu}, 10), std::size_t{0xffffffffu % 10u});
}

TEST(PerfectHash, TableIndexTakesItsNumbersFromTheKeyedHash) {
  // Key halves (0, hash_key); g = upper half of the first word, x = its lower half, y = the
  // lower half of the second word; the pair is chosen by g and the slot by d2 + x * d1 + y.
  const Displacement pairs[] = {{3, 11}, {7, 2}, {1, 0}};
  const std::uint64_t hash_key = 0x0123456789abcdefULL;
  for (const char* key : {"/index.html", "/assets/index-1a2b3c4d.js", ""}) {
    const SipHash128 h = siphash13_128(0, hash_key, key);
    const auto g = static_cast<std::uint32_t>(h.first >> 32);
    const auto x = static_cast<std::uint32_t>(h.first);
    const auto y = static_cast<std::uint32_t>(h.second);
    const Displacement d = pairs[g % 3];
    const std::uint32_t mixed = d.d2 + x * d.d1 + y;
    EXPECT_EQ(table_index(key, hash_key, pairs, 15), mixed % 15u) << key;
  }
}

}  // namespace
}  // namespace veltrun
