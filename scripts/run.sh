#!/usr/bin/env bash
# Installs what is missing, builds the front end and the app, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build core shell web

scripts/web.sh build
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRUN_TESTS=OFF -DVELTRUN_BENCH=OFF
cmake --build build-app -j "$(nproc)"
exec build-app/veltrun
