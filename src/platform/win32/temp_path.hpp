#pragma once
// How temp_dir() finds the system temporary directory, open to tests: GetTempPath2W exists only
// on newer Windows (and not in Wine 8 or mingw's import library), so it is looked up at run
// time and GetTempPathW answers where it is missing.
#include <windows.h>

#include <filesystem>

namespace veltrun::win32 {

using GetTempPathFunction = DWORD(WINAPI*)(DWORD length, LPWSTR buffer);

// kernel32's GetTempPath2W, or null where this Windows has none.
GetTempPathFunction find_get_temp_path2();

// The directory `get_temp_path2` gives, or GetTempPathW's when it is null or fails; without
// the trailing separator the system puts there.
std::filesystem::path temp_dir_using(GetTempPathFunction get_temp_path2);

}  // namespace veltrun::win32
