// The script hashes the tests expect, computed apart from the generator: Windows' own SHA-256
// (BCrypt) and base64 (CryptBinaryToStringA), as no libsodium is built for Windows.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <wincrypt.h>

#include <array>
#include <stdexcept>

#include "test_asset_sets.hpp"

namespace veltrun::testing {

std::string csp_sha256(const std::vector<std::uint8_t>& bytes) {
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("BCryptOpenAlgorithmProvider failed");
  }
  std::array<UCHAR, 32> digest{};
  const NTSTATUS hashed = BCryptHash(sha256, nullptr, 0, const_cast<PUCHAR>(bytes.data()),
                                     static_cast<ULONG>(bytes.size()), digest.data(),
                                     static_cast<ULONG>(digest.size()));
  BCryptCloseAlgorithmProvider(sha256, 0);
  if (!BCRYPT_SUCCESS(hashed)) throw std::runtime_error("BCryptHash failed");
  std::array<char, 64> b64{};
  DWORD length = static_cast<DWORD>(b64.size());
  if (!CryptBinaryToStringA(digest.data(), static_cast<DWORD>(digest.size()),
                            CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, b64.data(), &length)) {
    throw std::runtime_error("CryptBinaryToStringA failed");
  }
  return "'sha256-" + std::string(b64.data(), length) + "'";
}

}  // namespace veltrun::testing
