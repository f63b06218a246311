#!/usr/bin/env bash
# The desktop tests of the real program: a private X server, tray and D-Bus session, WebDriver.
# Usage: run_app_gui_tests.sh VELTRUN FAKE_FRPC OUTPUT_DIR. Exits 77 (skipped) when a tool is
# missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb dbus-run-session WebKitWebDriver trayer xdotool xwininfo xprop python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/deps.sh gui installs it)"
    exit 77
  fi
done

# Keep the source tree free of bytecode caches.
export PYTHONDONTWRITEBYTECODE=1
exec dbus-run-session -- python3 "$here/app_gui_tests.py" "$@"
