#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the front end (type check, unit, browser), the C++ tests, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, the fuzzers for a bounded time,
# and the desktop tests under Xvfb. Benchmarks are built, not run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build core shell test gui web

jobs=$(nproc)
step() { printf '\n==== %s\n' "$*"; }

step "front end"
scripts/web.sh test

step "build and test (GCC)"
cmake -S . -B build -G Ninja -DVELTRUN_AUTOMATION=ON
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

step "all tests passed"
