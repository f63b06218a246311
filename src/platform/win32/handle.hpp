#pragma once
// What the Windows pieces of the platform layer share about handles: ownership that closes on
// every early return, and the write loop that survives short writes.
#include <windows.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace veltrun::win32 {

// Owns a kernel handle. Both "no handle" values count as none: CreateFileW fails with
// INVALID_HANDLE_VALUE, CreatePipe and friends with null.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Writes all of `bytes`. A write that stops accepting bytes fails with kWriteZeroText, any
// other failure with the system's error text.
std::expected<void, std::string> write_all(HANDLE file, std::string_view bytes);

// Marks the file open as `file` for deletion when its last handle closes (the handle needs
// DELETE access). Unlike deleting by name, this can never hit another file put in its place.
void delete_on_close(HANDLE file);

}  // namespace veltrun::win32
