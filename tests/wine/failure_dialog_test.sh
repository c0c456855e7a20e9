#!/usr/bin/env bash
# The failure dialog under wine: a division by zero and a write through an
# invalid pointer (address 16, which must not pass for a stack overflow)
# come through the vectored exception handler and show the native dialog
# cell for cell, but for the failing address (each image has its own);
# a key ends the program with the failure's code, exit procedures run.
source "$(dirname "$0")/wine_common.sh"
run() {  # NAME COMMAND: the dialog's screen in $scratch/NAME.screen, stderr in NAME.err, the code in NAME.code
  open_pane "$1" "$scratch" "$2 2>'$scratch/$1.err'"
  local i
  for ((i = 0; i < 600; i++)); do
    pane "$1" | grep -q "Any Key Continues" && break
    sleep 0.1
  done
  sleep 0.3
  # Cell by cell, blanks at the ends of rows left out (the consoles leave
  # them in the colours they had).
  pane "$1" -e | sed -E 's/[0-9A-F]{4}:[0-9A-F]{4}/XXXX:XXXX/' |
    python3 "$(dirname "$0")/pane_cells.py" >"$scratch/$1.screen"
  pane "$1" | grep -q "Any Key Continues" || fail "$1: no dialog: $(pane "$1"; cat "$scratch/$1.err")"
  keys "$1" x
  wait_for "$1" "EXIT=" 30
  exit_code "$1" >"$scratch/$1.code"
  close_pane "$1"
}
for kind in divide pointer; do
  run "native-$kind" "'$VELM_NATIVE/tests/failure_demo' $kind"
  run "wine-$kind" "wine '$VELM_WINDOWS/tests/failure_demo.exe' $kind"
  diff "$scratch/native-$kind.screen" "$scratch/wine-$kind.screen" || fail "$kind: the dialogs differ"
  expected=$([ "$kind" = divide ] && echo 200 || echo 204)
  [ "$(cat "$scratch/wine-$kind.code")" = "$expected" ] || fail "$kind: exit code $(cat "$scratch/wine-$kind.code"), not $expected"
  grep -q "exit procedure ran" "$scratch/wine-$kind.err" || fail "$kind: no exit procedure: $(cat "$scratch/wine-$kind.err")"
done
echo "failure dialog under wine: division and invalid pointer as the native ones"
