# What both mingw-w64 toolchains share; the including file sets VELTRUN_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${VELTRUN_MINGW_TRIPLET}")

set(CMAKE_C_COMPILER ${VELTRUN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRUN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRUN_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's sysroot only; programs (generators, wine) from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRUN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static every program imports libstdc++, libgcc and winpthread DLLs that a Windows
# machine does not have.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
