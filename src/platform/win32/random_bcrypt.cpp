#include <windows.h>
// bcrypt.h builds on the types of windows.h.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/random.hpp"

namespace veltrun {

void fill_random_bytes(std::span<std::uint8_t> bytes) {
  constexpr std::size_t kChunk = 1 << 20;  // BCryptGenRandom counts in ULONG
  while (!bytes.empty()) {
    const std::size_t size = std::min(bytes.size(), kChunk);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();
    }
    bytes = bytes.subspan(size);
  }
}

}  // namespace veltrun
