#!/usr/bin/env bash
# The Windows program's start-up under wine64 on a private X server.
# Usage: run_startup_tests.sh WINE64 VELTRUN_EXE. Exits 77 (skipped) when a tool is missing or
# wine64 cannot run x86_64 programs here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xdotool python3 "$1"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/deps.sh gui win installs it)"
    exit 77
  fi
done
if [[ $(uname -m) != x86_64 ]]; then
  echo "SKIPPED: wine64 runs x86_64 programs only on an x86_64 machine"
  exit 77
fi

export PYTHONDONTWRITEBYTECODE=1
exec python3 "$here/startup_tests.py" "$@"
