#include <sodium.h>

#include <cstdlib>

#include "platform/random.hpp"

namespace veltrun {

void fill_random_bytes(std::span<std::uint8_t> bytes) {
  // sodium_init is idempotent and thread-safe; without it randombytes_buf has no source.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  // An empty span may carry no pointer, and libsodium declares its buffer never null.
  if (bytes.empty()) return;
  randombytes_buf(bytes.data(), bytes.size());
}

}  // namespace veltrun
