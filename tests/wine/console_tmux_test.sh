#!/usr/bin/env bash
# The interactive update through wine's console in a tmux pane of 80 x 25:
# the path prompt is the native program's cell for cell (characters,
# colours, cursor), the progress shows while the merge works, Enter at the
# prompt leaves the library as the native run does, and Ctrl-C at the
# prompt is the user break ("^C", exit code 255, nothing changed).
source "$(dirname "$0")/wine_common.sh"
command -v tmux >/dev/null || fail "tmux is missing (scripts/windows.sh installs it)"
demo=$VELM_NATIVE/demo
socket_native="velm-native-$$" socket_wine="velm-wine-$$" socket_break="velm-break-$$"
cleanup() {
  tmux -L "$socket_native" kill-server 2>/dev/null || true
  tmux -L "$socket_wine" kill-server 2>/dev/null || true
  tmux -L "$socket_break" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
for side in native wine; do
  mkdir -p "$scratch/$side/LIB"
  cp -r "$demo/library/." "$scratch/$side/LIB/"
done
cat "$VELM_WINDOWS/bin/velmupd.exe" "$demo/payload.vlm" >"$scratch/velm9611.exe"
start() {  # SOCKET DIR COMMAND
  tmux -L "$1" new-session -d -s t -x 80 -y 25 \
    "cd '$2/LIB' && VELM_DRIVES='C=$2' WINEDEBUG=-all WINEPREFIX='$WINEPREFIX' $3; echo EXIT=\$?; sleep 600"
}
pane() { tmux -L "$1" capture-pane -p -t t "${@:2}"; }
cursor() { tmux -L "$1" display -p -t t '#{cursor_x},#{cursor_y}'; }
wait_for() {  # SOCKET TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    pane "$1" | grep -qF "$2" && return 0
    sleep 0.1
  done
  fail "no \"$2\" on the $1 pane after $3 s: $(pane "$1")"
}
start "$socket_native" "$scratch/native" "env -u VELM '$demo/velm9611'"
start "$socket_wine" "$scratch/wine" "env -u VELM wine '$scratch/velm9611.exe'"
wait_for "$socket_native" "VELM Files Path" 20
wait_for "$socket_wine" "VELM Files Path" 60
sleep 0.5  # the last frame of both
pane "$socket_native" -e >"$scratch/native.screen"
pane "$socket_wine" -e >"$scratch/wine.screen"
diff "$scratch/native.screen" "$scratch/wine.screen" || fail "the prompt screens differ"
[ "$(cursor "$socket_native")" = "$(cursor "$socket_wine")" ] || fail "the cursors differ"
grep -q 'VELM Files Path : .*C:\\LIB\\' "$scratch/wine.screen" || fail "no proposed path on the prompt"

tmux -L "$socket_native" send-keys -t t Enter
tmux -L "$socket_wine" send-keys -t t Enter
# While the merge works under wine the progress box is there and moves on.
seen_progress=0
for ((i = 0; i < 1800; i++)); do
  screen=$(pane "$socket_wine")
  grep -q "EXIT=" <<<"$screen" && break
  grep -q "Update VELM : VELM9611" <<<"$screen" && grep -q "Time : " <<<"$screen" && seen_progress=1
  sleep 0.1
done
[ "$seen_progress" = 1 ] || fail "no progress shown while the update worked: $screen"
wait_for "$socket_wine" "EXIT=" 5
wait_for "$socket_native" "EXIT=" 60
pane "$socket_wine" | grep -q "EXIT=0" || fail "the update under wine failed: $(pane "$socket_wine")"
diff -r "$scratch/native/LIB" "$scratch/wine/LIB" || fail "the libraries differ"

mkdir -p "$scratch/break/LIB"
cp -r "$demo/library/." "$scratch/break/LIB/"
start "$socket_break" "$scratch/break" "env -u VELM wine '$scratch/velm9611.exe'"
wait_for "$socket_break" "VELM Files Path" 60
tmux -L "$socket_break" send-keys -t t C-c
wait_for "$socket_break" "EXIT=" 10
pane "$socket_break" | grep -q "EXIT=255" || fail "Ctrl-C did not end with 255: $(pane "$socket_break")"
pane "$socket_break" | grep -q "^\^C" || fail "no ^C line: $(pane "$socket_break")"
pane "$socket_break" | grep -q "VELM Files Path" && fail "the screen was left on the terminal: $(pane "$socket_break")"
diff -r "$demo/library" "$scratch/break/LIB" || fail "the break changed the library"
tmux -L "$socket_break" kill-server
echo "console under wine in tmux: prompt cell-exact, progress live, library identical, Ctrl-C breaks"
