#!/usr/bin/env bash
# Builds the shipped Windows program, 32-bit (i686), and puts it with the WebView2 loader it
# loads at start into one folder: build-win32-package/veltrun/ (veltrun.exe, WebView2Loader.dll).
# The target machine needs the WebView2 runtime installed; the program says so when it is not.
# Usage: scripts/package-win32.sh   (prints the folder)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build core win >&2

build=build-win32-package
cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchains/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELTRUN_TESTS=OFF >&2
cmake --build "$build" -j "$(nproc)" --target veltrun >&2

folder="$build/veltrun"
rm -rf "$folder"
mkdir -p "$folder"
i686-w64-mingw32-strip -o "$folder/veltrun.exe" "$build/veltrun.exe"
cp "$build/WebView2Loader.dll" "$folder/"
echo "$folder"
