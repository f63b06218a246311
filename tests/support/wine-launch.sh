#!/usr/bin/env bash
# Runs one Windows test program under wine64: wine-launch.sh WINE64 PROGRAM [ARG...]
# Every test program of ours prints something before it ends (GoogleTest's summary at least).
# Under heavy load wine64 has been seen to end a start at once, with a failure and nothing
# printed: that start is tried once more, saying so, so the run reports the program itself.
set -u
wine64=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# A file, not a pipe: a Wine process that lingers holding the output must not stall the test.
"$wine64" "$@" >"$out" 2>&1
rc=$?
cat "$out"
if ((rc != 0)) && [[ ! -s $out ]]; then
  echo "wine-launch: wine64 ended with exit code $rc before the program printed anything;" \
    "starting it once more" >&2
  exec "$wine64" "$@"
fi
exit "$rc"
