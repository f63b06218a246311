#!/usr/bin/env bash
# Installs the Debian packages a task needs, and only those that are missing.
# Usage: scripts/deps.sh GROUP...   (groups: build core shell test gui web win)
# The win group also fetches Brotli's source package, which the Windows builds compile, and
# restores the WebView2 SDK from NuGet with the machine's dotnet client.
set -euo pipefail

declare -A GROUP=(
  [build]="cmake ninja-build pkg-config g++ git"
  [core]="nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libsodium-dev libsecret-1-dev libbrotli-dev ca-certificates"
  [shell]="libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libfontconfig-dev fonts-noto-cjk"
  [test]="googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev openssl python3 rapidjson-dev libsimdjson-dev cargo librust-serde+serde-derive-dev librust-serde-derive-dev librust-serde-json-dev dbus gnome-keyring libsecret-tools"
  [gui]="xvfb xauth dbus dbus-x11 webkit2gtk-driver trayer xdotool x11-utils"
  [web]="nodejs npm chromium"
  [win]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 dpkg-dev"
)

wanted=()
for group in "$@"; do
  [[ -n "${GROUP[$group]+x}" ]] || { echo "deps.sh: unknown group '$group'" >&2; exit 2; }
  wanted+=(${GROUP[$group]})
done

missing=()
for pkg in "${wanted[@]}"; do
  # Node may come from outside Debian (nvm, NodeSource); a working node and npm is enough.
  if [[ $pkg == nodejs || $pkg == npm ]] && command -v "${pkg/nodejs/node}" >/dev/null; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for group in "$@"; do
  [[ $group == win ]] || continue
  "$(dirname "$0")/brotli-source.sh" >/dev/null
  command -v dotnet >/dev/null || {
    echo "deps.sh: the Windows builds need dotnet (the .NET SDK) to restore the WebView2 SDK" >&2
    exit 1
  }
  "$(dirname "$0")/webview2-sdk.sh" >/dev/null
done
exit 0
