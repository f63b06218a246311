/*
 * Writes a whole buffer through an open handle, in as many calls as it takes, and marks open files
 * for deletion.
 */
#include "platform/win32/handle.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace veltrun::win32 {

std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kChunk = 1 << 20;  // WriteFile counts in DWORD
  while (!bytes.empty()) {
    const DWORD size = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) {
      return std::unexpected(last_os_error_text());
    }
    // Without this exit a write that succeeds with zero bytes would repeat forever, as the rest
    // would never shrink.
    if (written == 0) return std::unexpected(std::string(kWriteZeroText));
    // After a short write the next pass resumes at the first byte not taken.
    bytes.remove_prefix(written);
  }
  return {};
}

void delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  (void)SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace veltrun::win32
