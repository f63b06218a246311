#pragma once
// Per-user protection of a small secret (the cloud token) that is kept in a data file.
// protect_secret seals it into printable ASCII that only the same user can open again and
// says which key it used; unprotect_secret opens such a text with that key. Neither error text
// ever contains the secret or a key.
//
// Linux: XSalsa20-Poly1305 (libsodium secretbox); the text is base64 of a random nonce
// followed by the sealed bytes. The key is a random one of the user's own, kept
//   - in the desktop's Secret Service when one answers on the session bus without asking the
//     user anything (SealingKey::secret_service; created by the first protect_secret), or else
//   - in the file kProtectionKeyFileName inside `key_dir`, mode 0600 (SealingKey::local;
//     created by the first seal that needs it, and replaced by a seal when the file is
//     damaged, not a key's length: nothing sealed under it could be opened anyway).
// unprotect_secret never creates or replaces a key. A Secret Service that does not answer
// within a few seconds counts as absent for that call. Only the calls that may use the Secret
// Service's key can wait that long (protect_secret, protect_secret_under with it,
// unprotect_secret of a text sealed under it): keep them out of every lock that others wait
// for.
// Windows: the data-protection API, current-user scope, always SealingKey::local; `key_dir`
// is not used there.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrun {

inline constexpr std::string_view kProtectionKeyFileName = "token.key";

// Where the key of a sealed text lives. Callers keep it beside the text and hand it back, so a
// text is only ever opened with the key it was sealed under.
enum class SealingKey {
  local,           // Windows: the data-protection API; Linux: the key file in `key_dir`
  secret_service,  // Linux: the key kept in the desktop's Secret Service
};

struct SealedSecret {
  SealingKey key = SealingKey::local;
  std::string text;
};

std::expected<SealedSecret, std::string> protect_secret(std::string_view plain,
                                                        const std::filesystem::path& key_dir);

// Seals under `key` alone. SealingKey::secret_service asks the Secret Service (creating our key
// there when it has none) and fails when none answers unasked, always on Windows;
// SealingKey::local never asks it.
std::expected<SealedSecret, std::string> protect_secret_under(SealingKey key,
                                                              std::string_view plain,
                                                              const std::filesystem::path& key_dir);

// Fails when `sealed` is not a text of protect_secret under `key`, was sealed by another user
// or key, or the key is gone or unreachable; callers treat that as "no secret".
std::expected<std::string, std::string> unprotect_secret(SealingKey key, std::string_view sealed,
                                                         const std::filesystem::path& key_dir);

// Removes the key file of `key_dir` once no text sealed under SealingKey::local is kept there
// any more. Best effort; Windows has no key file.
void remove_local_key(const std::filesystem::path& key_dir);

}  // namespace veltrun
