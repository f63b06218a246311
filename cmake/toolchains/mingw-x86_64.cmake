# Cross build for 64-bit Windows, with Debian's mingw-w64 (posix threads). These machines cannot
# execute 32-bit code, so this is the build whose tests run, under wine64 when it is installed.
# Usage: cmake -S . -B build-win64 -G Ninja --toolchain cmake/toolchains/mingw-x86_64.cmake
set(VELTRUN_MINGW_TRIPLET x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

find_program(VELTRUN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELTRUN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../../tests/support/wine-launch.sh;${VELTRUN_WINE64}")
endif()
