#!/usr/bin/env bash
# vlm view under wine opens the demo library as the native one does: the
# topic list and, after Enter, the first topic's snippets cell for cell, and
# Ctrl-C ends it with the native exit code.
source "$(dirname "$0")/wine_common.sh"
for side in native wine; do
  mkdir -p "$scratch/$side/lib"
  cp -r "$VELM_NATIVE/demo/library/." "$scratch/$side/lib/"
done
same_screens() {  # WHAT
  same_cells native wine "$1" 60
}
open_pane native "$scratch/native" "'$VELM_NATIVE/bin/vlm' view lib"
open_pane wine "$scratch/wine" "wine '$VELM_WINDOWS/bin/vlm.exe' view lib"
wait_for native "Topics" 60
wait_for wine "Topics" 60
pane wine | grep -qE "strings.vlm +STRING HANDLING ROUTINES" || fail "the topic list: $(pane wine)"
same_screens "the topic list"
keys native Enter
keys wine Enter
wait_for native "CRT.VLM ─ CRT ROUTINES" 60
wait_for wine "CRT.VLM ─ CRT ROUTINES" 60
same_screens "the first topic"
# Esc cannot be tested here: wine's console, reading a Unix terminal, holds
# a lone ESC byte back as the start of a sequence. Ctrl-C ends both alike.
for side in native wine; do
  keys "$side" C-c
  wait_for "$side" "EXIT=" 60
done
[ "$(exit_code native)" = "$(exit_code wine)" ] ||
  fail "the exit codes differ: $(exit_code native) / $(exit_code wine)"
echo "vlm view under wine: topic list and topic as the native ones"
