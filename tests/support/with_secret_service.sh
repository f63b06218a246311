#!/usr/bin/env bash
# Runs a command as a user of its own: a fresh HOME (removed afterwards), a private session bus
# and a Secret Service on it (gnome-keyring-daemon, its login keyring created and unlocked with
# a fixed password, so nothing ever prompts).
# Usage: with_secret_service.sh [--locked] COMMAND [ARGS...]
#   --locked  locks the login keyring before the command runs (a store that would need a prompt)
# The command sees VELTRUN_TEST_KEYRING_PID, the daemon's process id. Exits 77 (skipped) when a
# tool is missing.
set -euo pipefail

if [[ ${1:-} != --on-private-bus ]]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIPPED: $tool is missing (scripts/deps.sh test installs it)"
      exit 77
    fi
  done
  exec dbus-run-session -- "$0" --on-private-bus "$@"
fi
shift
locked=false
if [[ ${1:-} == --locked ]]; then
  locked=true
  shift
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/veltrun-keyring-XXXXXX")
export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config
export XDG_RUNTIME_DIR=$home/run
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

printf %s veltrun-test |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$home/keyring.log" &
keyring=$!
cleanup() {
  kill -CONT "$keyring" 2>/dev/null || true
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

bus() {
  dbus-send --session --print-reply "$@"
}
answers() {
  bus --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 100); do
  answers && break
  sleep 0.1
done
if ! answers; then
  echo "with_secret_service.sh: gnome-keyring-daemon did not start:" >&2
  cat "$home/keyring.log" >&2
  exit 1
fi
if $locked; then
  bus --dest=org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock \
    array:objpath:/org/freedesktop/secrets/collection/login >/dev/null
fi

export VELTRUN_TEST_KEYRING_PID=$keyring
status=0
"$@" || status=$?
exit "$status"
