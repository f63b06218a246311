// Where the program keeps and finds things on Windows.
#include "platform/dirs.hpp"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win32/temp_path.hpp"
#include "platform/win32/wide.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;

std::wstring environment(const wchar_t* name) {
  // 32768 characters hold the longest value Windows allows with its terminator, so one call is
  // enough. The call returns the length without the terminator, or 0 for a variable that is not
  // set, which leaves the result empty.
  std::wstring value(32768, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

TEST(AppDataDirOnWindows, IsTheIdentifierInTheRoamingFolder) {
  const std::wstring roaming = environment(L"APPDATA");
  ASSERT_FALSE(roaming.empty()) << "the system sets APPDATA for every user";
  for (const std::string id : {"com.qelvo.veltrun", "隧道"}) {
    auto dir = app_data_dir(id);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, fs::path(roaming) / win32::to_wide(id));
  }
}

// Stand-ins for GetTempPath2W, for the branches Wine (which has none) cannot reach.
DWORD WINAPI fake_temp_path(DWORD length, LPWSTR buffer) {
  const std::wstring answer = L"X:\\fake\\temp\\";
  // A buffer too small gets the size needed, terminator included, and nothing is written. The
  // answer has 13 characters, so a length of 13 returns 14, while 14 or more returns 13.
  if (length <= answer.size()) return static_cast<DWORD>(answer.size() + 1);
  answer.copy(buffer, answer.size());
  buffer[answer.size()] = L'\0';
  return static_cast<DWORD>(answer.size());
}
DWORD WINAPI long_temp_path(DWORD length, LPWSTR buffer) {
  // 7 + 300 + 1 = 308 characters, so a caller offering MAX_PATH + 1 (261) is told 309 and has to
  // ask again with a larger buffer.
  const std::wstring answer = L"\\\\?\\X:\\" + std::wstring(300, L'd') + L"\\";
  if (length <= answer.size()) return static_cast<DWORD>(answer.size() + 1);
  answer.copy(buffer, answer.size());
  buffer[answer.size()] = L'\0';
  return static_cast<DWORD>(answer.size());
}
DWORD WINAPI failing_temp_path(DWORD, LPWSTR) {
  // A return of 0 means failure, with the reason left in the last error.
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

TEST(TempDirOnWindows, UsesGetTempPath2WhereThereIsOneElseGetTempPath) {
  std::wstring from_old(MAX_PATH + 1, L'\0');
  from_old.resize(GetTempPathW(static_cast<DWORD>(from_old.size()), from_old.data()));
  ASSERT_FALSE(from_old.empty());
  // A path that ends in a separator has an empty last element and compares unequal to the same
  // path without it. The check above keeps the subtraction from wrapping around.
  const fs::path old_dir = from_old.substr(0, from_old.size() - 1);  // its trailing separator
  const struct {
    const char* what;
    win32::GetTempPathFunction get_temp_path2;
    fs::path expected;
  } cases[] = {
      {"missing", nullptr, old_dir},
      {"present", fake_temp_path, L"X:\\fake\\temp"},
      {"longer than MAX_PATH", long_temp_path, L"\\\\?\\X:\\" + std::wstring(300, L'd')},
      {"present but failing", failing_temp_path, old_dir},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::temp_dir_using(c.get_temp_path2), c.expected) << c.what;
  }
  // Ties the cases above to the real lookup, whichever of the two functions this system offers.
  EXPECT_EQ(temp_dir(), win32::temp_dir_using(win32::find_get_temp_path2()));
  EXPECT_TRUE(fs::is_directory(temp_dir()));
}

TEST(PerUserTempDirOnWindows, IsTheNameInTheTemporaryDirectory) {
  EXPECT_EQ(per_user_temp_dir("veltrun-configs"), temp_dir() / "veltrun-configs");
  EXPECT_EQ(per_user_temp_dir("隧道"), temp_dir() / win32::to_wide("隧道"));
}

TEST(ResourceDirOnWindows, IsTheDirectoryOfTheExecutable) {
  auto dir = resource_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*dir / "platform_system_test.exe")) << dir->string();
}

}  // namespace
}  // namespace veltrun
