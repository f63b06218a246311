#pragma once
// The access list of the private ini directory and its files: one entry, full access for the
// current user, and nothing inherited from the parent. The user is the process token's (the
// SDDL "OW" would name the owner on Windows, but Wine reads that back as SYSTEM).
#include <windows.h>

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace veltrun::win32 {

class OwnerOnly {
 public:
  // `inheritance` is the entry's ACE flags: what a directory passes on to what is made in it.
  static std::expected<OwnerOnly, std::string> make(DWORD inheritance);

  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
  PSID user_sid() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }

  // For CreateFileW / CreateDirectoryW, valid while this object lives and is not moved.
  SECURITY_ATTRIBUTES* attributes();

  // Puts the list on the object open as `object` (which needs WRITE_DAC), replacing its list.
  std::expected<void, std::string> apply(HANDLE object);

 private:
  OwnerOnly() = default;
  // Byte vectors: new[] aligns them for the structures they hold.
  std::vector<std::byte> user_;
  std::vector<std::byte> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace veltrun::win32
