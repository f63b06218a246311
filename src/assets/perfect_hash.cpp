/*
 * Places a key in a perfect-hash table: one SipHash yields three numbers, the first picks a
 * displacement pair and the other two are combined with it into a slot. A slot comes out for
 * absent keys too, so find_in_table compares the path afterwards.
 */
#include "assets/perfect_hash.hpp"

#include "assets/siphash.hpp"

namespace veltrun {

KeyHashes hash_key_for_table(std::string_view key, std::uint64_t hash_key) noexcept {
  const SipHash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

std::size_t displaced_index(const KeyHashes& h, Displacement d, std::size_t table_size) noexcept {
  // Unsigned 32-bit arithmetic wraps, which is the rule's "modulo 2^32".
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
  // For example, d2 = 5, f1 = 3, d1 = 2 and f2 = 10 give 21, which is slot 5 in a table of 8.
  return static_cast<std::size_t>(mixed) % table_size;
}

std::size_t table_index(std::string_view key, std::uint64_t hash_key,
                        std::span<const Displacement> displacements,
                        std::size_t table_size) noexcept {
  const KeyHashes h = hash_key_for_table(key, hash_key);
  return displaced_index(h, displacements[h.g % displacements.size()], table_size);
}

}  // namespace veltrun
