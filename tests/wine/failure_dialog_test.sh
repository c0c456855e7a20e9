#!/usr/bin/env bash
# The failure dialog under wine: a division by zero and a write through an
# invalid pointer (address 16, which must not pass for a stack overflow)
# come through the vectored exception handler and show the native dialog
# cell for cell, but for the failing address (each image has its own);
# a key ends the program with the failure's code, exit procedures run.
source "$(dirname "$0")/wine_common.sh"
command -v tmux >/dev/null || fail "tmux is missing (scripts/windows.sh installs it)"
sockets=()
trap 'for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
run() {  # NAME COMMAND: the dialog's screen in $scratch/NAME.screen, stderr in NAME.err, the code in NAME.code
  local socket="velm-failure-$$-$1"
  sockets+=("$socket")
  tmux -L "$socket" new-session -d -s t -x 80 -y 25 \
    "cd '$scratch' && WINEDEBUG=-all WINEPREFIX='$WINEPREFIX' $2 2>'$scratch/$1.err'; echo EXIT=\$?; sleep 600"
  local i
  for ((i = 0; i < 600; i++)); do
    tmux -L "$socket" capture-pane -p -t t | grep -q "Any Key Continues" && break
    sleep 0.1
  done
  sleep 0.3
  # Cell by cell, blanks at the ends of rows left out (the consoles leave
  # them in the colours they had).
  tmux -L "$socket" capture-pane -p -e -t t | sed -E 's/[0-9A-F]{4}:[0-9A-F]{4}/XXXX:XXXX/' |
    python3 "$(dirname "$0")/pane_cells.py" >"$scratch/$1.screen"
  tmux -L "$socket" capture-pane -p -t t | grep -q "Any Key Continues" ||
    fail "$1: no dialog: $(tmux -L "$socket" capture-pane -p -t t; cat "$scratch/$1.err")"
  tmux -L "$socket" send-keys -t t x
  for ((i = 0; i < 300; i++)); do
    tmux -L "$socket" capture-pane -p -t t | grep -q "EXIT=" && break
    sleep 0.1
  done
  tmux -L "$socket" capture-pane -p -t t | sed -n 's/.*EXIT=\([0-9]*\).*/\1/p' | head -n 1 >"$scratch/$1.code"
  tmux -L "$socket" kill-server 2>/dev/null || true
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
