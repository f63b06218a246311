#!/usr/bin/env bash
# Installs what is missing, builds the front end and the app, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build core shell web

if [[ -f web/package.json ]]; then
  scripts/web.sh build
fi
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRUN_TESTS=OFF -DVELTRUN_BENCH=OFF
cmake --build build-app -j "$(nproc)"

if [[ -x build-app/veltrun ]]; then
  exec build-app/veltrun
fi
echo "Built everything; the desktop shell is not part of the build yet, so there is no app to start."
