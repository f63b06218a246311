#!/usr/bin/env bash
# The front end: "build" writes dist-web/ (embedded by the C++ build) and dist-floor/ (the page
# the start-up benchmark measures the stack alone with); "test" also type-checks and runs the
# unit and browser tests.
set -euo pipefail
cd "$(dirname "$0")/../web"
[[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund
npm run build
npm run build:floor
if [[ ${1:-build} == test ]]; then
  npm test
fi
