#!/usr/bin/env bash
# The desktop suite of the Windows program under wine64: a private X server with an XEmbed tray,
# a private Wine prefix, the page host (Node, playwright-core, Chromium) for the WebView2
# stand-in. Usage: run_windows_app_tests.sh WINE64 VELTRUN_EXE STANDIN_DLL FAKE_FRPC_EXE
# TRUST_CA_EXE API_BASE_URL OUTPUT_DIR. Exits 77 (skipped) when a tool is missing or wine64
# cannot run x86_64 programs here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb trayer xdotool xwininfo xprop python3 openssl node chromium "$1"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/deps.sh gui web win installs it)"
    exit 77
  fi
done
if ! (cd "$here/../../../../web" && node -e "require.resolve('playwright-core')") 2>/dev/null; then
  echo "SKIPPED: playwright-core is missing (npm ci in web/ installs it)"
  exit 77
fi
if [[ $(uname -m) != x86_64 ]]; then
  echo "SKIPPED: wine64 runs x86_64 programs only on an x86_64 machine"
  exit 77
fi

# Keep the source tree free of bytecode caches.
export PYTHONDONTWRITEBYTECODE=1
exec python3 "$here/windows_app_tests.py" "$@"
