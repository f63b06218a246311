/*
 * Sorts out a refused termination: only ERROR_ACCESS_DENIED leads to the wait, and only a
 * signalled process to reading its exit code, whose value is ignored.
 */
#include "platform/win32/terminate_refusal.hpp"

namespace veltrun::win32 {

DWORD refused_termination_error(HANDLE process, DWORD error, WaitCall wait,
                                ExitCodeCall exit_code) {
  if (error != ERROR_ACCESS_DENIED) return error;
  switch (wait(process, 0)) {
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      return exit_code(process, &code) ? 0 : GetLastError();
    }
    case WAIT_FAILED:
      return GetLastError();
    default:
      // Still running: the refusal was real.
      return error;
  }
}

}  // namespace veltrun::win32
