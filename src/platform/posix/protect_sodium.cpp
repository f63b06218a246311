#include <fcntl.h>
#include <sodium.h>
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

// Reads the key file. `missing` tells a file that is not there apart from other failures.
std::expected<Key, std::string> read_key(const std::filesystem::path& file, bool& missing) {
  missing = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::unexpected(last_os_error_text());
  }
  Key key;
  std::size_t filled = 0;
  unsigned char extra = 0;
  for (;;) {
    // One byte more than a key: a longer file is as damaged as a shorter one.
    unsigned char* target = filled < kKeySize ? key.bytes.data() + filled : &extra;
    const std::size_t room = filled < kKeySize ? kKeySize - filled : 1;
    const ssize_t n = ::read(fd, target, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string text = last_os_error_text();
      ::close(fd);
      return std::unexpected(std::move(text));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > kKeySize) break;
  }
  ::close(fd);
  if (filled != kKeySize) return std::unexpected(std::string(kDamagedKeyText));
  return key;
}

// The key is written whole to a private temporary file and then linked into place. link()
// refuses an existing name, so of two racing creators exactly one wins and the other reads
// the winner's key; nobody ever sees a half-written key file.
std::expected<Key, std::string> create_key(const std::filesystem::path& dir,
                                           const std::filesystem::path& file) {
  Key key;
  crypto_secretbox_keygen(key.bytes.data());

  const std::filesystem::path temp =
      dir / ("." + std::string(kProtectionKeyFileName) + "." + posix::random_hex_suffix() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return std::unexpected(last_os_error_text());

  auto fail = [&](std::string text) -> std::expected<Key, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  const std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), kKeySize);
  if (auto written = posix::write_all(fd, bytes); !written) {
    ::close(fd);
    return fail(std::move(written.error()));
  }
  if (::fsync(fd) != 0) {
    std::string text = last_os_error_text();
    ::close(fd);
    return fail(std::move(text));
  }
  if (::close(fd) != 0) return fail(last_os_error_text());

  if (::link(temp.c_str(), file.c_str()) != 0) {
    if (errno != EEXIST) return fail(last_os_error_text());
    ::unlink(temp.c_str());
    bool missing = false;
    return read_key(file, missing);
  }
  ::unlink(temp.c_str());
  return key;
}

std::expected<Key, std::string> load_or_create_key(const std::filesystem::path& dir) {
  const std::filesystem::path file = dir / kProtectionKeyFileName;
  bool missing = false;
  auto key = read_key(file, missing);
  if (key || !missing) return key;
  return create_key(dir, file);
}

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
    bool missing = false;
    return read_key(dir / kProtectionKeyFileName, missing);
  }
  if (auto key = posix::find_secret_service_key()) return std::move(*key);
  return std::unexpected(std::string(kCannotOpenText));
}

}  // namespace

std::expected<SealedSecret, std::string> protect_secret(std::string_view plain,
                                                        const std::filesystem::path& key_dir) {
  auto sealed = protect_secret_under(SealingKey::secret_service, plain, key_dir);
  if (sealed) return sealed;
  return protect_secret_under(SealingKey::local, plain, key_dir);
}

std::expected<SealedSecret, std::string> protect_secret_under(SealingKey where,
                                                              std::string_view plain,
                                                              const std::filesystem::path& key_dir) {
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

  std::vector<unsigned char> sealed(sealed_text.size() / 4 * 3 + 3);
  std::size_t sealed_size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(sealed.data(), sealed.size(), sealed_text.data(), sealed_text.size(),
                        nullptr, &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != sealed_text.data() + sealed_text.size() ||
      sealed_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::unexpected(std::string(kCannotOpenText));
  }

  auto key = opening_key(where, key_dir);
  if (!key) return std::unexpected(key.error());

  const unsigned char* nonce = sealed.data();
  const std::size_t box_size = sealed_size - crypto_secretbox_NONCEBYTES;
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, box_size, nonce,
                                 key->bytes.data()) != 0) {
    return std::unexpected(std::string(kCannotOpenText));
  }
  return plain;
}

void remove_local_key(const std::filesystem::path& key_dir) {
  (void)::unlink((key_dir / kProtectionKeyFileName).c_str());
}

}  // namespace veltrun
