/*
 * Seals secrets into base64 text with libsodium's secretbox and opens them again. Sealing tries
 * the Secret Service key first and falls back to a key file in the given directory, which is
 * created on first use and replaced when its length is wrong. The result records which key was
 * used, and opening needs that same choice back; opening only looks a key up and never makes one.
 * A new key is written whole under a temporary name before it takes the real one, and link, flock
 * and rename settle races between savers.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/sealing_key.hpp"
#include "platform/posix/secret_service_key.hpp"
#include "platform/protect.hpp"

namespace veltrun {
namespace {

using posix::Key;

constexpr std::size_t kKeySize = posix::kSealingKeySize;
constexpr std::string_view kDamagedKeyText = "the token key file is damaged";
constexpr std::string_view kCannotOpenText = "the protected value cannot be opened";
constexpr std::string_view kNoSecretServiceText = "no Secret Service answers without asking";

std::expected<void, std::string> ensure_sodium() {
  if (sodium_init() < 0) return std::unexpected(std::string("the protection library cannot start"));
  return {};
}

// Why a key file gave no key.
enum class KeyFault { none, missing, damaged, other };

// Reads a whole key from `fd`: exactly kKeySize bytes, else it is damaged.
std::expected<Key, std::string> read_key_from(int fd, KeyFault& fault) {
  // Assigned on every path, because callers pass an uninitialised variable and branch on it
  // afterwards.
  fault = KeyFault::none;
  Key key;
  std::size_t filled = 0;
  unsigned char extra = 0;
  // With a 32-byte key, a good file gives 32 bytes, then the one-byte probe into `extra` reads 0
  // and the loop ends with filled == 32. A 33-byte file fills the probe, so filled becomes 33 and
  // the length check fails; an empty file stops at 0 and fails it too.
  for (;;) {
    // One byte more than a key: a longer file is as damaged as a shorter one.
    unsigned char* target = filled < kKeySize ? key.bytes.data() + filled : &extra;
    const std::size_t room = filled < kKeySize ? kKeySize - filled : 1;
    const ssize_t n = ::read(fd, target, room);
    // A signal that arrives before any data is no fault of the file, so the read is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault = KeyFault::other;
      return std::unexpected(last_os_error_text());
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > kKeySize) break;
  }
  if (filled != kKeySize) {
    fault = KeyFault::damaged;
    return std::unexpected(std::string(kDamagedKeyText));
  }
  return key;
}

std::expected<Key, std::string> read_key(const std::filesystem::path& file, KeyFault& fault) {
  posix::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    // Only ENOENT counts as missing. A file that exists but cannot be opened, for lack of
    // permission say, must surface as an error rather than lead to a new key.
    fault = errno == ENOENT ? KeyFault::missing : KeyFault::other;
    return std::unexpected(last_os_error_text());
  }
  return read_key_from(fd.get(), fault);
}

struct WrittenKey {
  Key key;
  std::filesystem::path temp;  // a private file beside the key file, holding the whole key
};

// A new key, written whole to a private temporary file that the caller then puts under the
// key's name: nobody ever sees a half-written key file.
std::expected<WrittenKey, std::string> write_new_key(const std::filesystem::path& dir) {
  // The temporary file sits in the key's own directory because link() and rename() work only
  // within one file system.
  const std::string temp_name =
      "." + std::string(kProtectionKeyFileName) + "." + posix::random_hex_suffix() + ".tmp";
  WrittenKey written{.key = {}, .temp = dir / temp_name};
  crypto_secretbox_keygen(written.key.bytes.data());
  posix::UniqueFd fd(
      ::open(written.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
  // O_EXCL means a failed open created nothing, so there is no file to remove yet; later failures
  // go through `fail`.
  if (fd.get() < 0) return std::unexpected(last_os_error_text());

  // The error text is built by the caller before unlink() runs, as unlink() may overwrite errno.
  auto fail = [&](std::string text) -> std::expected<WrittenKey, std::string> {
    ::unlink(written.temp.c_str());
    return std::unexpected(std::move(text));
  };
  const std::string_view bytes(reinterpret_cast<const char*>(written.key.bytes.data()), kKeySize);
  if (auto done = posix::write_all(fd.get(), bytes); !done) return fail(std::move(done.error()));
  // The bytes must reach the disk before the file gets the key's name, or a crash could leave that
  // name on an incomplete key.
  if (::fsync(fd.get()) != 0) return fail(last_os_error_text());
  // release() hands the descriptor over, so the guard does not close it a second time and a
  // failure of close() can still be reported.
  if (::close(fd.release()) != 0) return fail(last_os_error_text());
  return written;
}

// link() refuses an existing name, so of two racing creators exactly one wins and the other
// reads the winner's key.
std::expected<Key, std::string> create_key(const std::filesystem::path& dir,
                                           const std::filesystem::path& file) {
  auto written = write_new_key(dir);
  if (!written) return std::unexpected(std::move(written.error()));
  const bool linked = ::link(written->temp.c_str(), file.c_str()) == 0;
  // Saved at once, since the unlink() below may change errno. That unlink() drops only the
  // temporary name: after a successful link the key file keeps the same contents.
  const int link_errno = errno;
  ::unlink(written->temp.c_str());
  if (linked) return std::move(written->key);
  if (link_errno != EEXIST) return std::unexpected(os_error_text(link_errno));
  KeyFault fault;
  return read_key(file, fault);
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Nothing sealed under a key file of the wrong length can be opened, so a new seal replaces
// it rather than fail for good. The damaged file is locked, and replaced only while it is
// still the one under the key's name and still damaged: a saver that raced us waits for the
// lock, then finds our key and seals with it.
std::expected<Key, std::string> replace_damaged_key(const std::filesystem::path& dir,
                                                    const std::filesystem::path& file) {
  posix::UniqueFd held(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (held.get() < 0) {
    if (errno == ENOENT) return create_key(dir, file);
    return std::unexpected(last_os_error_text());
  }
  // The lock belongs to this open file, not to its name, and ends when `held` closes on return. It
  // therefore covers the checks and the rename below.
  while (::flock(held.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
  struct stat locked {};
  struct stat named {};
  if (::fstat(held.get(), &locked) != 0) return std::unexpected(last_os_error_text());
  // A rename by another saver puts a different inode under the name, so a waiter that gets the
  // lock on the old file notices it here.
  if (::stat(file.c_str(), &named) != 0 || !same_file(locked, named)) {
    // Replaced or removed while we waited: what is there now is the key to use.
    KeyFault fault;
    auto key = read_key(file, fault);
    return fault == KeyFault::missing ? create_key(dir, file) : std::move(key);
  }
  KeyFault fault;
  // Nothing has been read from this descriptor yet, so the whole file is checked again, now under
  // the lock.
  auto key = read_key_from(held.get(), fault);
  // Returns a key that has become valid as well as a read error; only a wrong length justifies
  // replacing the file.
  if (fault != KeyFault::damaged) return key;

  auto written = write_new_key(dir);
  if (!written) return std::unexpected(std::move(written.error()));
  // rename() swaps the name over in one step, so a reader finds either the damaged file or the
  // complete new key.
  if (::rename(written->temp.c_str(), file.c_str()) != 0) {
    std::string text = last_os_error_text();
    ::unlink(written->temp.c_str());
    return std::unexpected(std::move(text));
  }
  return std::move(written->key);
}

std::expected<Key, std::string> load_or_create_key(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kProtectionKeyFileName;
  KeyFault fault;
  auto key = read_key(file, fault);
  if (fault == KeyFault::missing) return create_key(dir, file);
  if (fault == KeyFault::damaged) return replace_damaged_key(dir, file);
  return key;
}

// The sealed bytes are nonce, MAC, then ciphertext. Ten bytes of plain text give 24 + 16 + 10 = 50
// bytes, which encode to 68 characters. The nonce is fresh for each call, because secretbox must
// not use one twice with the same key.
std::string seal(std::string_view plain, const Key& key) {
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.bytes.data());

  std::string text(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the encoder's terminating NUL
  return text;
}

std::expected<Key, std::string> opening_key(SealingKey where, const std::filesystem::path& dir) {
  if (where == SealingKey::local) {
    KeyFault fault;
    // The fault is ignored: a newly made key could not open text sealed under the old one.
    return read_key(dir / kProtectionKeyFileName, fault);
  }
  if (auto key = posix::find_secret_service_key()) return std::move(*key);
  return std::unexpected(std::string(kCannotOpenText));
}

}  // namespace

std::expected<SealedSecret, std::string> protect_secret(std::string_view plain,
                                                        const std::filesystem::path& key_dir) {
  auto sealed = protect_secret_under(SealingKey::secret_service, plain, key_dir);
  // Any failure leads to the local key, and the first error is dropped.
  if (sealed) return sealed;
  return protect_secret_under(SealingKey::local, plain, key_dir);
}

std::expected<SealedSecret, std::string> protect_secret_under(SealingKey where,
                                                              std::string_view plain,
                                                              const std::filesystem::path& key_dir) {
  // Must come before key generation and sealing, which rely on an initialised library.
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());
  if (where == SealingKey::secret_service) {
    auto key = posix::find_or_create_secret_service_key();
    if (!key) return std::unexpected(std::string(kNoSecretServiceText));
    return SealedSecret{.key = where, .text = seal(plain, *key)};
  }
  auto key = load_or_create_key(key_dir);
  if (!key) return std::unexpected(key.error());
  return SealedSecret{.key = where, .text = seal(plain, *key)};
}

std::expected<std::string, std::string> unprotect_secret(SealingKey where,
                                                         std::string_view sealed_text,
                                                         const std::filesystem::path& key_dir) {
  if (auto ready = ensure_sodium(); !ready) return std::unexpected(ready.error());

  // An upper bound for the decoded size: 68 characters reserve 68 / 4 * 3 + 3 = 54 bytes for the
  // 50 that come out.
  std::vector<unsigned char> sealed(sealed_text.size() / 4 * 3 + 3);
  std::size_t sealed_size = 0;
  const char* end = nullptr;
  // Given `end`, the decoder stops at a foreign character without failing, so `end` must be
  // compared with the end of the text. The minimum size keeps the subtractions below from
  // wrapping; exactly 40 bytes is a sealed empty string.
  if (sodium_base642bin(sealed.data(), sealed.size(), sealed_text.data(), sealed_text.size(),
                        nullptr, &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != sealed_text.data() + sealed_text.size() ||
      sealed_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::unexpected(std::string(kCannotOpenText));
  }

  // Looked up only after the text has decoded, so malformed text never costs a wait for the Secret
  // Service.
  auto key = opening_key(where, key_dir);
  if (!key) return std::unexpected(key.error());

  const unsigned char* nonce = sealed.data();
  const std::size_t box_size = sealed_size - crypto_secretbox_NONCEBYTES;
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  // The MAC is verified first, so a wrong key and altered text both end here.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, box_size, nonce,
                                 key->bytes.data()) != 0) {
    return std::unexpected(std::string(kCannotOpenText));
  }
  return plain;
}

// Text sealed under this key can no longer be opened afterwards; the next local seal creates a new
// key.
void remove_local_key(const std::filesystem::path& key_dir) {
  (void)::unlink((key_dir / kProtectionKeyFileName).c_str());
}

}  // namespace veltrun
