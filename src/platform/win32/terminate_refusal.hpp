#pragma once
// What a refused TerminateProcess means. Windows refuses with ERROR_ACCESS_DENIED to end a
// process that has already ended, and that refusal is a success for whoever wanted it gone;
// only the process itself can tell, through a zero-timeout wait and its exit code. The system
// calls come in as parameters so that every branch can be driven by a test.
#include <windows.h>

namespace veltrun::win32 {

using WaitCall = DWORD(WINAPI*)(HANDLE, DWORD);      // WaitForSingleObject
using ExitCodeCall = BOOL(WINAPI*)(HANDLE, DWORD*);  // GetExitCodeProcess

// `error` is GetLastError() of the refused TerminateProcess(process, ...). Gives 0 when the
// process has ended (its exit code readable), else the error to report: `error` itself for
// another refusal or for a process that still runs, the wait's or the exit code's error when
// either of those fails.
DWORD refused_termination_error(HANDLE process, DWORD error, WaitCall wait = WaitForSingleObject,
                                ExitCodeCall exit_code = GetExitCodeProcess);

}  // namespace veltrun::win32
