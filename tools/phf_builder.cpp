/*
 * Searches for a collision-free table with exactly as many slots as keys. Each attempt draws a new
 * hash key, hashes every string into a bucket, then gives each bucket the first displacement pair
 * that sends its keys to free slots. A bucket that fits nowhere ends the attempt, and the next
 * candidate starts from scratch. Duplicates and oversized inputs are rejected before the search.
 */
#include "phf_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace veltrun {
namespace {

constexpr std::size_t kKeysPerBucket = 5;
// Limits how many hash keys are tried, not how many keys the table may hold.
constexpr int kMaxTableKeys = 10000;

// splitmix64: a small, well-mixed sequence of candidate table keys.
std::uint64_t next_candidate(std::uint64_t& state) noexcept {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<PerfectHashLayout> try_layout(std::span<const std::string> keys,
                                            std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets. No keys give 0, and the modulo below is then
  // never reached.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;

  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (const std::string& key : keys) hashes.push_back(hash_key_for_table(key, hash_key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);

  // Place the fullest buckets first, while the table is still empty.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stability keeps equal-sized buckets in index order, so ties cannot change the layout.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  PerfectHashLayout layout;
  layout.hash_key = hash_key;
  layout.displacements.assign(bucket_count, Displacement{});
  layout.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slots;

  const auto table_size = static_cast<std::uint32_t>(n);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < table_size && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < table_size && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        // An empty bucket skips this loop and takes {0, 0}.
        for (std::size_t key : buckets[b]) {
          const std::size_t slot = displaced_index(hashes[key], {d1, d2}, n);
          // taken covers only buckets already placed, so slots must catch two keys of this bucket
          // colliding. Since taken changes only after the whole bucket fits, a rejected pair needs
          // no undo.
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        layout.displacements[b] = {d1, d2};
        for (std::size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          layout.slot_of_key[buckets[b][j]] = slots[j];
        }
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

std::expected<PerfectHashLayout, std::string> build_perfect_hash(
    std::span<const std::string> keys) {
  std::set<std::string_view> seen;
  for (const std::string& key : keys) {
    // Equal strings hash alike under every hash key, so no attempt could separate them.
    if (!seen.insert(key).second) return std::unexpected("duplicate table key: " + key);
  }
  // A plain comparison is always false with a 32-bit size_t, which -Wtype-limits rejects.
  if (std::cmp_greater(keys.size(), std::numeric_limits<std::uint32_t>::max()))
    return std::unexpected(std::string("too many table keys"));

  std::uint64_t state = 0x76656c7472756e21ULL;  // fixed seed
  for (int attempt = 0; attempt < kMaxTableKeys; ++attempt) {
    if (auto layout = try_layout(keys, next_candidate(state))) return std::move(*layout);
  }
  return std::unexpected("no perfect-hash layout found for " + std::to_string(keys.size()) +
                         " keys");
}

}  // namespace veltrun
