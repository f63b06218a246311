#pragma once
// The index rule of the embedded perfect-hash tables (hash and displace). A key is hashed once
// with SipHash-1-3-128 under the table's key; its bucket's displacement pair then places it.
// The generator lays tables out with exactly these functions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrun {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The three numbers the rule takes from a key's hash.
struct KeyHashes {
  std::uint32_t g = 0;   // picks the bucket: upper 32 bits of the first output word
  std::uint32_t f1 = 0;  // lower 32 bits of the first output word
  std::uint32_t f2 = 0;  // lower 32 bits of the second output word
};

// Hashes `key` with the 128-bit key (0, hash_key).
KeyHashes hash_key_for_table(std::string_view key, std::uint64_t hash_key) noexcept;

// (d2 + f1 * d1 + f2) mod 2^32, then mod `table_size`. Needs a non-empty table.
std::size_t displaced_index(const KeyHashes& h, Displacement d, std::size_t table_size) noexcept;

// The slot of `key` in a table of `table_size` entries with these displacement pairs.
// Needs non-empty `displacements` and a non-zero `table_size`.
std::size_t table_index(std::string_view key, std::uint64_t hash_key,
                        std::span<const Displacement> displacements,
                        std::size_t table_size) noexcept;

// The entry whose `path` is exactly `key`, or nullptr. Entry is any struct with a `path`.
template <class Entry>
const Entry* find_in_table(std::span<const Entry> entries,
                           std::span<const Displacement> displacements, std::uint64_t hash_key,
                           std::string_view key) noexcept {
  if (displacements.empty() || entries.empty()) return nullptr;
  const Entry& entry = entries[table_index(key, hash_key, displacements, entries.size())];
  return entry.path == key ? &entry : nullptr;
}

}  // namespace veltrun
