/*
 * Builds an access list with one entry, for the user of the process token, and hands it out either
 * as attributes for creating an object or by setting it on one already open. Both read the buffer
 * that make fills.
 */
#include "platform/win32/owner_only.hpp"

#include <aclapi.h>

#include "platform/os_error.hpp"
#include "platform/win32/handle.hpp"

namespace veltrun::win32 {

std::expected<OwnerOnly, std::string> OwnerOnly::make(DWORD inheritance) {
  OwnerOnly access;
  HANDLE token_handle = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) {
    return std::unexpected(last_os_error_text());
  }
  UniqueHandle token(token_handle);
  DWORD size = 0;
  // This call is expected to fail: it only reports the size, which covers the SID stored behind
  // TOKEN_USER.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  access.user_.resize(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, access.user_.data(), size, &size)) {
    return std::unexpected(last_os_error_text());
  }
  PSID sid = access.user_sid();
  // ACCESS_ALLOWED_ACE already counts the SID's first four bytes, so the sum is slightly generous.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  access.acl_.resize(acl_size);
  if (!InitializeAcl(access.acl(), acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(access.acl(), ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid)) {
    return std::unexpected(last_os_error_text());
  }
  return access;
}

// Filled in on each call, since the pointers to descriptor_ and the list would be stale after a
// move.
SECURITY_ATTRIBUTES* OwnerOnly::attributes() {
  InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE);
  SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  return &attributes_;
}

std::expected<void, std::string> OwnerOnly::apply(HANDLE object) {
  const DWORD error = SetSecurityInfo(
      object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl(), nullptr);
  // SetSecurityInfo returns its error code, so GetLastError is not consulted.
  if (error != ERROR_SUCCESS) return std::unexpected(os_error_text(static_cast<int>(error)));
  return {};
}

}  // namespace veltrun::win32
