#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the front end (type check, unit, browser), the C++ tests, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzzers for a bounded time,
# the desktop tests under Xvfb, and the Windows cross build (its tests under wine64).
# Benchmarks are built, not run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build core shell test gui web

jobs=$(nproc)
step() { printf '\n==== %s\n' "$*"; }

step "front end"
scripts/web.sh test

step "build and test (GCC)"
cmake -S . -B build -G Ninja -DVELTRUN_AUTOMATION=ON -DVELTRUN_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

step "build and test under ASan + UBSan (GCC)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRUN_SANITIZE=ON \
  -DVELTRUN_SHELL=OFF -DVELTRUN_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE gui

step "fuzz (clang libFuzzer, ASan + UBSan, bounded time)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTRUN_FUZZ=ON -DVELTRUN_TESTS=ON -DVELTRUN_SHELL=OFF -DVELTRUN_BENCH=OFF
cmake --build build-fuzz -j "$jobs" --target veltrun_fuzz_targets
ctest --test-dir build-fuzz --output-on-failure -L fuzz

step "Windows (mingw-w64: i686 product build, x86_64 tests under wine64)"
scripts/deps.sh win
# 32-bit code cannot run here: the i686 test programs are built and linked, not run, so every
# library links into programs for the product's target with its warnings as errors.
cmake -S . -B build-win32 -G Ninja --toolchain cmake/toolchains/mingw-i686.cmake
cmake --build build-win32 -j "$jobs"
# The x86_64 build's cloud is the desktop suite's local HTTPS server.
cmake -S . -B build-win64 -G Ninja --toolchain cmake/toolchains/mingw-x86_64.cmake \
  -DAPI_BASE_URL=https://localhost:47843/cloud/api/v2/frp
cmake --build build-win64 -j "$jobs"
echo "WebView2 SDK: $(sed -n 's/^VELTRUN_WEBVIEW2_SDK:PATH=//p' build-win32/CMakeCache.txt)"
ls -l build-win32/veltrun.exe build-win32/WebView2Loader.dll \
  build-win64/veltrun.exe build-win64/WebView2Loader.dll
# The toolchain made the wine64 it found the tests' emulator. A private prefix keeps the
# user's own Wine set-up out of the tests; its first start takes a while.
wine64=$(sed -n 's/^VELTRUN_WINE64:FILEPATH=//p' build-win64/CMakeCache.txt)
export WINEDEBUG=-all WINEPREFIX="$PWD/build-win64/wine-prefix"
if [[ $(uname -m) == x86_64 && -x $wine64 ]] && "$wine64" cmd /c exit >/dev/null 2>&1; then
  ctest --test-dir build-win64 --output-on-failure -j "$jobs"
else
  echo "Wine tests skipped: wine64 cannot run x86_64 Windows programs on this machine" \
    "($(uname -m), wine64 '${wine64:-not found}'); the Windows builds above still passed"
fi

step "all tests passed"
