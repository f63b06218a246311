#pragma once
// Whether a Windows test runs under Wine, for the few cases where Wine differs from Windows in
// a way our code cannot change. Always false outside Windows.
#ifdef _WIN32
#include <windows.h>
#endif

namespace veltrun::testing {

inline bool running_under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Under Wine the console host of a CREATE_NO_WINDOW child holds copies of the child's output
// handles until the child exits, so a child that closes its standard output does not end the
// pipe early. Windows' console host holds none.
inline constexpr const char* kWineKeepsClosedOutputOpen =
    "under Wine the console host keeps a CREATE_NO_WINDOW child's closed output pipe open";

// Under Wine a CREATE_NO_WINDOW child starts its own console host, with copies of its handles,
// once it is resumed. A child ended just then (a stop racing its start) now and again leaves its
// output pipes open with no process of its own left, so their readers never end.
inline constexpr const char* kWineKeepsPipesOfAChildEndedAtStart =
    "under Wine a child ended while it starts its console host can leave its output pipes open";

}  // namespace veltrun::testing
