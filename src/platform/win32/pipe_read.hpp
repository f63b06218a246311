#pragma once
// One read of PipeReader on Windows. The system call comes in as a parameter so that a test
// can give the answers Wine never gives (a writer's zero-byte write completes a read on
// Windows with nothing in it).
#include <windows.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace veltrun::win32 {

using ReadCall = BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*);  // ReadFile

// Blocks until at least one byte came (its count), the last write end closed (0) or the read
// failed (the os error text).
std::expected<std::size_t, std::string> read_pipe(HANDLE pipe, std::span<char> buffer,
                                                  ReadCall read = ReadFile);

}  // namespace veltrun::win32
