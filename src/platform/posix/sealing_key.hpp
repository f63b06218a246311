#pragma once
// The secretbox key that seals the token, wherever it is kept (the key file or the Secret
// Service). It lives only as long as one call and is wiped on the way out.
#include <sodium.h>

#include <array>
#include <cstddef>

namespace veltrun::posix {

inline constexpr std::size_t kSealingKeySize = crypto_secretbox_KEYBYTES;

struct Key {
  std::array<unsigned char, kSealingKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept : bytes(other.bytes) {
    sodium_memzero(other.bytes.data(), kSealingKeySize);
  }
  Key& operator=(Key&& other) noexcept {
    bytes = other.bytes;
    sodium_memzero(other.bytes.data(), kSealingKeySize);
    return *this;
  }
  ~Key() { sodium_memzero(bytes.data(), kSealingKeySize); }
};

}  // namespace veltrun::posix
