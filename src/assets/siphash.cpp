/*
 * Computes a 128-bit SipHash with selectable round counts: the key seeds four state words, each
 * 8-byte block is absorbed, and two finishing passes yield the output words. The table lookup
 * depends on these exact bits, so a change in any step would misplace keys.
 */
#include "assets/siphash.hpp"

#include <bit>

namespace veltrun {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(unsigned n) noexcept {
    for (unsigned i = 0; i < n; ++i) round();
  }

  // The block enters v3 before the rounds and v0 after them; both halves belong to the algorithm.
  void absorb(std::uint64_t m, unsigned c) noexcept {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  }

  std::uint64_t fold() const noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// Assembles bytes by shifting, so the result does not depend on the machine's byte order or
// alignment. n must be at most 8.
std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

}  // namespace

SipHash128 siphash_128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data,
                       unsigned c, unsigned d) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // the 128-bit variant's domain separation

  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(data.data() + i, 8), c);
  // At most 7 bytes remain, leaving the top byte free for the length modulo 256. For 11 bytes, the
  // last 3 are joined with 11 << 56; empty input still absorbs one block.
  const std::uint64_t last =
      load_le(data.data() + full, data.size() - full) | (std::uint64_t{data.size() & 0xff} << 56);
  s.absorb(last, c);

  s.v2 ^= 0xee;
  s.rounds(d);
  SipHash128 out;
  out.first = s.fold();
  // The second word continues from the state that gave the first, so the two passes cannot be
  // swapped.
  s.v1 ^= 0xdd;
  s.rounds(d);
  out.second = s.fold();
  return out;
}

SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  return siphash_128(k0, k1, {bytes, data.size()}, 1, 3);
}

}  // namespace veltrun
