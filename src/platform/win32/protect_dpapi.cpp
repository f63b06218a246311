/*
 * Seals a secret with DPAPI under the current user's key and hands it out as Base64 text, and
 * opens such text again. Sealing runs CryptProtectData and then to_base64 on the resulting blob;
 * opening runs from_base64 and then CryptUnprotectData. Both accept only SealingKey::local, and
 * key_dir goes unused because DPAPI manages its own keys. What DPAPI allocates is held in a
 * SystemBlob, and each failure comes back as text in the std::expected.
 */
#include <windows.h>
// wincrypt.h builds on the types of windows.h.
#include <wincrypt.h>

#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/protect.hpp"

namespace veltrun {
namespace {

constexpr std::string_view kCannotOpenText = "the protected value cannot be opened";
constexpr std::string_view kNoSecretServiceText = "there is no Secret Service on Windows";

// Borrows the bytes without copying, so their owner must outlive the blob. The const_cast is there
// because DATA_BLOB has no const form; DPAPI only reads its input.
DATA_BLOB blob_of(std::string_view bytes) {
  return {static_cast<DWORD>(bytes.size()),
          reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The blob DPAPI handed out, freed on every way out; a secret in it is wiped first.
struct SystemBlob {
  DATA_BLOB blob{};
  bool secret = false;
  SystemBlob() = default;
  // A copy would pass the same pointer to LocalFree twice.
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;
  ~SystemBlob() {
    if (blob.pbData == nullptr) return;
    if (secret) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
  }
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(blob.pbData), blob.cbData};
  }
};

// Base64 without line breaks: printable ASCII, like the Linux form.
std::expected<std::string, std::string> to_base64(std::string_view bytes) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD size = static_cast<DWORD>(bytes.size());
  DWORD length = 0;
  // With no buffer the call only measures, and counts the terminating NUL; the second call reports
  // the length without it. Three bytes give 5 here, then 4.
  if (!CryptBinaryToStringA(data, size, flags, nullptr, &length)) {
    return std::unexpected(last_os_error_text());
  }
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data, size, flags, text.data(), &length)) {
    return std::unexpected(last_os_error_text());
  }
  text.resize(length);  // without the terminating NUL
  return text;
}

std::expected<std::string, std::string> from_base64(std::string_view text) {
  const DWORD size = static_cast<DWORD>(text.size());
  DWORD length = 0;
  // Empty text is refused first, because a size of 0 would make the call look for a terminating
  // NUL, which a string_view need not have.
  if (text.empty() || !CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr,
                                            &length, nullptr, nullptr)) {
    return std::unexpected(std::string(kCannotOpenText));
  }
  std::string bytes(length, '\0');
  if (!CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(bytes.data()), &length, nullptr, nullptr)) {
    return std::unexpected(std::string(kCannotOpenText));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::expected<SealedSecret, std::string> protect_secret(std::string_view plain,
                                                        const std::filesystem::path& key_dir) {
  return protect_secret_under(SealingKey::local, plain, key_dir);
}

std::expected<SealedSecret, std::string> protect_secret_under(
    SealingKey key, std::string_view plain, const std::filesystem::path& /*key_dir*/) {
  // Another key is an error rather than a silent fall back to the local one.
  if (key != SealingKey::local) return std::unexpected(std::string(kNoSecretServiceText));
  DATA_BLOB in = blob_of(plain);
  SystemBlob sealed;
  // No entropy is mixed in, so unprotect_secret must pass none either. With UI forbidden the call
  // fails instead of prompting.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &sealed.blob)) {
    return std::unexpected(last_os_error_text());
  }
  auto text = to_base64(sealed.bytes());
  if (!text) return std::unexpected(std::move(text.error()));
  return SealedSecret{.key = SealingKey::local, .text = std::move(*text)};
}

std::expected<std::string, std::string> unprotect_secret(SealingKey key,
                                                         std::string_view sealed_text,
                                                         const std::filesystem::path& /*key_dir*/) {
  // Windows has no Secret Service: such a text was written on another system.
  if (key != SealingKey::local) return std::unexpected(std::string(kCannotOpenText));
  auto sealed = from_base64(sealed_text);
  if (!sealed) return std::unexpected(sealed.error());
  DATA_BLOB in = blob_of(*sealed);
  SystemBlob plain;
  // Set before the call, so that the destructor wipes the plain text on every path that has any.
  plain.secret = true;
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &plain.blob)) {
    return std::unexpected(last_os_error_text());
  }
  return std::string(plain.bytes());
}

// Nothing to delete: sealing here never writes a key into key_dir.
void remove_local_key(const std::filesystem::path& /*key_dir*/) {}

}  // namespace veltrun
