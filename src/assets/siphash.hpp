#pragma once
// SipHash with a 128-bit output, the keyed hash behind the embedded asset table. The build-time
// generator compiles this same source, so the table it lays out is the table the program reads.
#include <cstdint>
#include <span>
#include <string_view>

namespace veltrun {

// The two 64-bit output words in the order the algorithm produces them; as bytes the digest is
// `first` then `second`, each little-endian.
struct SipHash128 {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// SipHash-c-d with 128-bit output over `data`, key halves k0 (bytes 0..7) and k1 (bytes 8..15).
SipHash128 siphash_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                       unsigned compression_rounds, unsigned finalization_rounds) noexcept;

// SipHash-1-3-128, the variant the asset table uses.
SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

}  // namespace veltrun
