#!/usr/bin/env bash
# The interactive update through wine's console in a tmux pane of 80 x 25:
# the path prompt is the native program's cell for cell (characters,
# colours, cursor), the progress shows while the merge works, Enter at the
# prompt leaves the library as the native run does, and Ctrl-C at the
# prompt is the user break ("^C", exit code 255, nothing changed).
source "$(dirname "$0")/wine_common.sh"
demo=$VELM_NATIVE/demo
for side in native wine; do
  mkdir -p "$scratch/$side/LIB"
  cp -r "$demo/library/." "$scratch/$side/LIB/"
done
cat "$VELM_WINDOWS/bin/velmupd.exe" "$demo/payload.vlm" >"$scratch/velm9611.exe"
open_pane native "$scratch/native/LIB" "VELM_DRIVES='C=$scratch/native' env -u VELM '$demo/velm9611'"
open_pane wine "$scratch/wine/LIB" "VELM_DRIVES='C=$scratch/wine' env -u VELM wine '$scratch/velm9611.exe'"
wait_for native "VELM Files Path" 60
wait_for wine "VELM Files Path" 60
# Until the last frame of both is there.
same_cells native wine "the prompt screen" 60 raw
pane wine >"$scratch/wine.screen"
grep -q 'VELM Files Path : .*C:\\LIB\\' "$scratch/wine.screen" || fail "no proposed path on the prompt"

keys native Enter
keys wine Enter
# While the merge works under wine the progress box is there and moves on.
seen_progress=0
for ((i = 0; i < 1800; i++)); do
  screen=$(pane wine)
  grep -q "EXIT=" <<<"$screen" && break
  grep -q "Update VELM : VELM9611" <<<"$screen" && grep -q "Time : " <<<"$screen" && seen_progress=1
  sleep 0.1
done
[ "$seen_progress" = 1 ] || fail "no progress shown while the update worked: $screen"
wait_for wine "EXIT=" 60
wait_for native "EXIT=" 60
pane wine | grep -q "EXIT=0" || fail "the update under wine failed: $(pane wine)"
diff -r "$scratch/native/LIB" "$scratch/wine/LIB" || fail "the libraries differ"

mkdir -p "$scratch/break/LIB"
cp -r "$demo/library/." "$scratch/break/LIB/"
open_pane break "$scratch/break/LIB" "VELM_DRIVES='C=$scratch/break' env -u VELM wine '$scratch/velm9611.exe'"
wait_for break "VELM Files Path" 60
keys break C-c
wait_for break "EXIT=" 60
pane break | grep -q "EXIT=255" || fail "Ctrl-C did not end with 255: $(pane break)"
pane break | grep -q "^\^C" || fail "no ^C line: $(pane break)"
pane break | grep -q "VELM Files Path" && fail "the screen was left on the terminal: $(pane break)"
diff -r "$demo/library" "$scratch/break/LIB" || fail "the break changed the library"
close_pane break
echo "console under wine in tmux: prompt cell-exact, progress live, library identical, Ctrl-C breaks"
