#!/usr/bin/env bash
# Runs a Windows test program under wine for CTest (the cross build's
# emulator, set by scripts/windows.sh). Now and then wine does not start a
# program at all: it ends at once with a failure and the program has
# written nothing. A test program always writes something first, so such a
# run is not a failing test but one that never ran: it is tried again, up
# to three times in all, with a line on standard error each time. A program
# that ran is never run again, whatever its result.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out"' EXIT
for try in 1 2 3; do
  wine "$@" >"$out"
  status=$?
  if [ "$status" = 0 ] || [ -s "$out" ]; then break; fi
  echo "wine_run: wine did not start $1 (exit code $status, no output), try $try of 3" >&2
done
cat "$out"
exit "$status"
