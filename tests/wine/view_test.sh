#!/usr/bin/env bash
# vlm view under wine opens the demo library as the native one does: the
# topic list and, after Enter, the first topic's snippets cell for cell, and
# Ctrl-C ends it with the native exit code.
source "$(dirname "$0")/wine_common.sh"
command -v tmux >/dev/null || fail "tmux is missing (scripts/windows.sh installs it)"
sockets=()
trap 'for s in "${sockets[@]}"; do tmux -L "$s" kill-server 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
for side in native wine; do
  mkdir -p "$scratch/$side/lib"
  cp -r "$VELM_NATIVE/demo/library/." "$scratch/$side/lib/"
done
start() {  # SIDE COMMAND
  local socket="velm-view-$$-$1"
  sockets+=("$socket")
  tmux -L "$socket" new-session -d -s t -x 80 -y 25 \
    "cd '$scratch/$1' && WINEDEBUG=-all WINEPREFIX='$WINEPREFIX' $2 lib; echo EXIT=\$?; sleep 600"
}
pane() { tmux -L "velm-view-$$-$1" capture-pane -p -t t "${@:2}"; }
keys() { tmux -L "velm-view-$$-$1" send-keys -t t "${@:2}"; }
wait_for() {  # SIDE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    pane "$1" | grep -qF "$2" && return 0
    sleep 0.1
  done
  fail "no \"$2\" on the $1 pane after $3 s: $(pane "$1")"
}
same_screens() {  # WHAT
  sleep 0.5
  pane native -e | python3 "$(dirname "$0")/pane_cells.py" >"$scratch/native.cells"
  pane wine -e | python3 "$(dirname "$0")/pane_cells.py" >"$scratch/wine.cells"
  diff "$scratch/native.cells" "$scratch/wine.cells" >/dev/null || fail "$1 differs: $(pane wine)"
}
start native "'$VELM_NATIVE/bin/vlm' view"
start wine "wine '$VELM_WINDOWS/bin/vlm.exe' view"
wait_for native "Topics" 20
wait_for wine "Topics" 60
pane wine | grep -q "strings.vlm  STRING HANDLING ROUTINES" || fail "the topic list: $(pane wine)"
same_screens "the topic list"
keys native Enter
keys wine Enter
wait_for native "CRT.VLM ─ CRT ROUTINES" 20
wait_for wine "CRT.VLM ─ CRT ROUTINES" 20
same_screens "the first topic"
# Esc cannot be tested here: wine's console, reading a Unix terminal, holds
# a lone ESC byte back as the start of a sequence. Ctrl-C ends both alike.
for side in native wine; do
  keys "$side" C-c
  wait_for "$side" "EXIT=" 20
done
[ "$(pane native | grep -o 'EXIT=[0-9]*')" = "$(pane wine | grep -o 'EXIT=[0-9]*')" ] ||
  fail "the exit codes differ: $(pane native | grep EXIT) / $(pane wine | grep EXIT)"
echo "vlm view under wine: topic list and topic as the native ones"
