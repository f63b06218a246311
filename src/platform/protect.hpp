#pragma once
// Per-user protection of a small secret (the cloud token) that is kept in a data file.
// protect_secret seals it into printable ASCII that only the same user can open again;
// unprotect_secret opens such a text. Neither error text ever contains the secret.
//
// Linux: XSalsa20-Poly1305 (libsodium secretbox) under a random key of the user's own, kept
// in the file kProtectionKeyFileName inside `key_dir` with mode 0600. protect_secret creates
// that file on first use; unprotect_secret never creates it. The text is base64 of a random
// nonce followed by the sealed bytes.
// Windows: the data-protection API, current-user scope; `key_dir` is not used there.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veltrun {

inline constexpr std::string_view kProtectionKeyFileName = "token.key";

std::expected<std::string, std::string> protect_secret(std::string_view plain,
                                                       const std::filesystem::path& key_dir);

// Fails when `sealed` is not a text of protect_secret, was sealed by another user or key, or
// the key is gone; callers treat that as "no secret".
std::expected<std::string, std::string> unprotect_secret(std::string_view sealed,
                                                         const std::filesystem::path& key_dir);

}  // namespace veltrun
