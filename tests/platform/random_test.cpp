// The system's random bytes: every byte of the buffer is filled, and no two fills are alike.
#include "platform/random.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace veltrun {
namespace {

// Eight random bytes equal a given value by a chance of 2^-64, so eight bytes that still hold
// their start value after the fill were skipped. Two start values, so that no byte can pass
// by happening to be the start value.
TEST(FillRandomBytes, FillsEveryByteOfTheBuffer) {
  for (const std::uint8_t start : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    std::vector<std::uint8_t> bytes(1001, start);  // no multiple of a word size
    fill_random_bytes(bytes);
    const auto unchanged = [&](std::size_t at) {
      return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         [&](std::uint8_t b) { return b == start; });
    };
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8)
      EXPECT_FALSE(unchanged(at)) << "at " << at;
    EXPECT_FALSE(unchanged(bytes.size() - 8)) << "the last eight bytes";
  }
}

TEST(FillRandomBytes, TwoFillsDifferAndAnEmptyBufferIsFine) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  fill_random_bytes(a);
  fill_random_bytes(b);
  EXPECT_NE(a, b);
  fill_random_bytes({});
}

}  // namespace
}  // namespace veltrun
