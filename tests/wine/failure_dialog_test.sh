#!/usr/bin/env bash
# The failure dialog under wine: a division by zero and a write through an
# invalid pointer (address 16, which must not pass for a stack overflow)
# come through the vectored exception handler and show the native dialog
# cell for cell, but for the failing address (each image has its own);
# a key ends the program with the failure's code, exit procedures run.
source "$(dirname "$0")/wine_common.sh"
# Both programs side by side, so that the dialogs can be compared once both
# are drawn, however long each takes to get there.
for kind in divide pointer; do
  open_pane "native-$kind" "$scratch" "'$VELM_NATIVE/tests/failure_demo' $kind 2>'$scratch/native-$kind.err'"
  open_pane "wine-$kind" "$scratch" "wine '$VELM_WINDOWS/tests/failure_demo.exe' $kind 2>'$scratch/wine-$kind.err'"
  for side in native wine; do
    wait_for "$side-$kind" "Any Key Continues" 60
  done
  # Cell by cell, blanks at the ends of rows left out (the consoles leave
  # them in the colours they had).
  same_cells "native-$kind" "wine-$kind" "$kind: the dialog" 60 's/[0-9A-F]{4}:[0-9A-F]{4}/XXXX:XXXX/'
  for side in native wine; do
    keys "$side-$kind" x
    wait_for "$side-$kind" "EXIT=" 60
  done
  expected=$([ "$kind" = divide ] && echo 200 || echo 204)
  [ "$(exit_code "wine-$kind")" = "$expected" ] || fail "$kind: exit code $(exit_code "wine-$kind"), not $expected"
  grep -q "exit procedure ran" "$scratch/wine-$kind.err" || fail "$kind: no exit procedure: $(cat "$scratch/wine-$kind.err")"
  close_pane "native-$kind"
  close_pane "wine-$kind"
done
echo "failure dialog under wine: division and invalid pointer as the native ones"
