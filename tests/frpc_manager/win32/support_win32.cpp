// The Windows half of the test support: process states from the process object, children from
// a Toolhelp snapshot, the temporary directory from TMP and TEMP (which GetTempPathW reads).
#include <windows.h>
// After windows.h, which it needs.
#include <stdlib.h>
#include <tlhelp32.h>

#include "support.hpp"

namespace veltrun::test {

// An ended process is gone: nothing of it needs reaping, and its object may outlive it for as
// long as some handle (the job's, Wine's own) still refers to it.
ProcState proc_state(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ProcState::gone;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended ? ProcState::gone : ProcState::running;
}

std::vector<long> child_processes() {
  std::vector<long> children;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == self)
      children.push_back(static_cast<long>(entry.th32ProcessID));
  }
  CloseHandle(snapshot);
  return children;
}

void point_temp_dirs_at(const std::filesystem::path& dir) {
  // _wputenv_s changes the process environment too, not only the C runtime's copy.
  _wputenv_s(L"TMP", dir.c_str());
  _wputenv_s(L"TEMP", dir.c_str());
}

}  // namespace veltrun::test
