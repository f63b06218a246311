#pragma once
// Random bytes from the operating system's cryptographically secure source, for identifiers
// that must not be guessed (the ids of new tunnels).
#include <cstdint>
#include <span>

namespace veltrun {

// Fills all of `bytes`. It cannot fail: a system that has no randomness to give ends the
// program rather than hand out predictable bytes.
//   POSIX: libsodium's randombytes_buf (the kernel's getrandom).
//   Windows: BCryptGenRandom(nullptr, …, BCRYPT_USE_SYSTEM_PREFERRED_RNG); a failure status
//     calls std::abort.
void fill_random_bytes(std::span<std::uint8_t> bytes);

}  // namespace veltrun
