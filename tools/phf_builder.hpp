#pragma once
// Lays out a perfect-hash table for a set of distinct keys (build time only): a table key and
// one displacement pair per bucket of about five keys, such that the runtime index rule of
// assets/perfect_hash.hpp sends every key to its own slot.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace veltrun {

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;  // ceil(keys / 5) pairs; none for no keys
  std::vector<std::size_t> slot_of_key;     // slot_of_key[i]: the table index of keys[i]
};

// Table keys are tried in a fixed pseudo-random order, so the same keys always give the same
// layout (reproducible builds). Fails on a repeated key.
std::expected<PerfectHashLayout, std::string> build_perfect_hash(std::span<const std::string> keys);

}  // namespace veltrun
