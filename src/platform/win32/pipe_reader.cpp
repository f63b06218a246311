#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/win32/pipe_read.hpp"

namespace veltrun {

namespace win32 {

std::expected<std::size_t, std::string> read_pipe(HANDLE pipe, std::span<char> buffer,
                                                  ReadCall read) {
  if (buffer.empty()) return 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  for (;;) {
    DWORD count = 0;
    if (!read(pipe, buffer.data(), wanted, &count, nullptr)) {
      // The last write end closed: the end of the file, not a failure.
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return std::unexpected(last_os_error_text());
    }
    // A zero-byte write completes a read with nothing in it; only a closed pipe is the end.
    if (count > 0) return static_cast<std::size_t>(count);
  }
}

}  // namespace win32

void PipeReader::close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, invalid)));
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
  if (!is_open()) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
  return win32::read_pipe(reinterpret_cast<HANDLE>(native_), buffer);
}

}  // namespace veltrun
