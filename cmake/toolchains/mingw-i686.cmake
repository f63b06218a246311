# Cross build for 32-bit x86 Windows, the shipped program, with Debian's mingw-w64 (posix threads).
# Usage: cmake -S . -B build-win32 -G Ninja --toolchain cmake/toolchains/mingw-i686.cmake
set(VELTRUN_MINGW_TRIPLET i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
