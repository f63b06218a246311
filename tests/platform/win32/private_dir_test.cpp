// The owner-only ini directory on Windows: its access lists read back, what it refuses, and
// that it cannot be moved away while it is in use.
#include "platform/private_dir.hpp"

#include <aclapi.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/win32/owner_only.hpp"
#include "platform/win32/wide.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises PrivateDir and win32::OwnerOnly, then reads the access lists back through the Win32
// security calls. The path overload of owner_only_fault fetches a descriptor and hands its list to
// the other overload, which compares it with the SID from current_user. An empty text means a
// match, so a failed comparison with "" prints the reason. Under Wine the path overload answers ""
// unread, and only the in-memory test still compares a list. Each test that touches the disk works
// in a TempDir of its own.
std::vector<std::byte> current_user() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  // Asked without a buffer, the call fails but reports the size needed. The size varies because
  // the SID lies behind TOKEN_USER in the same buffer, and User.Sid points to it, so the returned
  // bytes must outlive any use of that pointer.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return user;
}

// Wine keeps no access lists of files: it reads them back from the Unix mode bits (with
// SYSTEM in them and nothing protected), so only Windows can show the list we set.
bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Why the access list `dacl` of a descriptor with `control` is not "only the current user,
// nothing inherited, passing on `inheritance`"; empty when it is.
std::string owner_only_fault(const ACL* dacl, SECURITY_DESCRIPTOR_CONTROL control,
                             BYTE inheritance) {
  std::string fault;
  const std::vector<std::byte> user = current_user();
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  if (!(control & SE_DACL_PROTECTED)) fault += "inherits entries; ";
  // A missing list grants everyone full access, while an empty one grants nobody anything, so the
  // two are told apart as -1 and 0 entries.
  if (dacl == nullptr || dacl->AceCount != 1) {
    fault += "has " + std::to_string(dacl == nullptr ? -1 : int{dacl->AceCount}) + " entries; ";
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(const_cast<ACL*>(dacl), i, &ace);
    // Entries begin with the same header whatever their type, so the type may be read through this
    // cast; the mask and the SID are touched only after the type has proved to be an allowance.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      fault += "an entry that is not an allowance; ";
    } else if (!EqualSid(&allowed->SidStart, sid)) {
      fault += "an entry for someone else; ";
    } else if ((allowed->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS) {
      fault += "the user lacks full access; ";
    } else if ((allowed->Header.AceFlags & ~INHERITED_ACE) != inheritance) {
      // INHERITED_ACE only tells where an entry came from and is left out of the comparison: flags
      // 0x13 become 0x03, which equals kPassedOn.
      fault += "passes on the wrong things; ";
    }
  }
  return fault;
}

// The same for the list `path` has on disk (nothing to say under Wine).
std::string owner_only_fault(const fs::path& path, BYTE inheritance) {
  if (under_wine()) return "";
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "no access list can be read";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::string fault = owner_only_fault(dacl, control, inheritance);
  // dacl points into the descriptor, so this one LocalFree releases both and must come after the
  // comparison.
  LocalFree(descriptor);
  return fault;
}

// Files and subdirectories created inside both receive the entry; a file itself is checked with 0,
// as it has nothing to pass on.
constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// Checks the descriptor in memory, before any file gets it, so the comparison runs under Wine as
// well.
TEST(OwnerOnlyAccess, IsOneFullEntryForTheCurrentUserThatInheritsNothing) {
  for (const BYTE inheritance : {BYTE{0}, kPassedOn}) {
    auto access = win32::OwnerOnly::make(inheritance);
    ASSERT_TRUE(access) << access.error();
    auto* descriptor =
        static_cast<PSECURITY_DESCRIPTOR>(access->attributes()->lpSecurityDescriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    BOOL present = FALSE;
    BOOL defaulted = TRUE;
    ACL* dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(owner_only_fault(dacl, control, inheritance), "") << int{inheritance};
  }
}

// A symbolic link, if this system lets us make one.
bool make_symlink(const fs::path& link, const fs::path& target, bool directory) {
  // Without the unprivileged flag, an ordinary account could not create links even in developer
  // mode.
  const DWORD flags =
      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // Wine 8 answers success and makes nothing, and can make no junction either.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(PrivateDirOnWindows, CreatesMissingParentsAndGrantsOnlyTheCurrentUser) {
  const TempDir tmp;
  const auto dir = tmp.path() / "a" / "b" / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(owner_only_fault(dir, kPassedOn), "");

  auto file = opened->write_file("t.ini", "[common]\r\ntoken = s3cret\n");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, dir / "t.ini");
  // The file is checked for protection too: entries it merely inherited from the directory would
  // be reported as a fault.
  EXPECT_EQ(owner_only_fault(*file, 0), "");
  EXPECT_EQ(read_file(*file), "[common]\r\ntoken = s3cret\n");
}

TEST(PrivateDirOnWindows, ExistingDirectoryAndFileAreNarrowedAndOtherFilesLeftAlone) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  fs::create_directory(dir);
  write_file(dir / "other.ini", "keep me");
  // Overwriting these bytes in place without truncating would leave the old tail behind "new",
  // which the read below would show.
  write_file(dir / "t.ini", "a much longer old content than the new one");
  if (!under_wine()) {
    // Without this, a temporary directory that already had the narrow list would let the later
    // checks pass with nothing changed.
    ASSERT_NE(owner_only_fault(dir, kPassedOn), "")
        << "the fixture must start with an ordinary directory";
  }

  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(owner_only_fault(dir, kPassedOn), "");
  ASSERT_TRUE(opened->write_file("t.ini", "new"));
  EXPECT_EQ(read_file(dir / "t.ini"), "new");
  EXPECT_EQ(owner_only_fault(dir / "t.ini", 0), "");
  EXPECT_EQ(read_file(dir / "other.ini"), "keep me");
}

TEST(PrivateDirOnWindows, IsHeldSoThatItCannotBeMovedAwayWhileInUse) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  {
    auto opened = PrivateDir::open_or_create(dir);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(MoveFileExW(dir.c_str(), (tmp / "moved").c_str(), 0));
    // The directory is empty, so its contents cannot be the reason for this refusal.
    EXPECT_FALSE(RemoveDirectoryW(dir.c_str()));
    auto moved = std::move(*opened);  // the hold goes with the object
    EXPECT_FALSE(MoveFileExW(dir.c_str(), (tmp / "moved").c_str(), 0));
  }
  // Both objects are gone here, and the same move now succeeds, which shows that the hold alone
  // blocked it earlier.
  EXPECT_TRUE(MoveFileExW(dir.c_str(), (tmp / "moved").c_str(), 0)) << "still held after use";
}

TEST(PrivateDirOnWindows, RefusesWhatIsNotAPlainDirectory) {
  const TempDir tmp;
  write_file(tmp / "plain-file", "x");
  auto not_a_dir = PrivateDir::open_or_create(tmp / "plain-file");
  ASSERT_FALSE(not_a_dir);
  EXPECT_EQ(not_a_dir.error(), os_error_text(ERROR_DIRECTORY));
  EXPECT_FALSE(PrivateDir::open_or_create(tmp / "plain-file" / "veltrun-configs"));

  fs::create_directory(tmp / "elsewhere");
  // Skipping ends the test, so the cases that need no link come first.
  if (!make_symlink(tmp / "veltrun-configs", tmp / "elsewhere", true)) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  auto linked = PrivateDir::open_or_create(tmp / "veltrun-configs");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), win32::to_utf8((tmp / "veltrun-configs").wstring()) +
                                " is a symbolic link or junction");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(PrivateDirOnWindows, FilesArePlainNamesOnDiskThatNeverFollowLinks) {
  const TempDir tmp;
  const auto dir = tmp.path() / "veltrun-configs";
  auto opened = PrivateDir::open_or_create(dir);
  ASSERT_TRUE(opened) << opened.error();

  // The explicit length keeps the NUL: built from the literal alone, the last name would be just
  // "a", which is valid.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "..\\x.ini", "a\\b.ini",
                                                          "a/b.ini", std::string("a\0b", 3)}) {
    auto written = opened->write_file(name, "x");
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), os_error_text(ERROR_INVALID_NAME)) << name;
  }

  fs::create_directory(dir / "sub.ini");
  auto onto_dir = opened->write_file("sub.ini", "x");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error(), os_error_text(ERROR_ACCESS_DENIED));

  // Device names open the device, not a file; a write there would "succeed" with nothing
  // on disk.
  for (const std::string name : {"NUL.ini", "AUX.ini", "COM1.ini", "CON.ini"}) {
    auto written = opened->write_file(name, "token");
    EXPECT_FALSE(written) << name << " gave " << written.value_or("");
  }
  // Covers everything the refused names and devices might have left, so it must run before the
  // first successful write below.
  EXPECT_EQ(testing::entries(dir), std::vector<std::string>{"sub.ini"});

  auto cjk = opened->write_file("隧道.ini", "中文");
  ASSERT_TRUE(cjk) << cjk.error();
  // The path goes through to_wide because narrow text may be read in the active code page rather
  // than as UTF-8.
  EXPECT_EQ(read_file(dir / win32::to_wide("隧道.ini")), "中文");

  write_file(tmp / "target", "untouched");
  if (!make_symlink(dir / "link.ini", tmp / "target", false)) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  auto through_link = opened->write_file("link.ini", "token");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "link.ini is a symbolic link");
  EXPECT_EQ(read_file(tmp / "target"), "untouched");
}

}  // namespace
}  // namespace veltrun
