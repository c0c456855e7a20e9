#!/usr/bin/env bash
# The live screen of a long merge, measured with whole processes: the same
# update of 2,000 snippets run in an 80x25 tmux pane and run headless (no
# terminal at all), side by side. Reports the frames and bytes sent to the
# terminal per second of merge (tmux pipe-pane counts the bytes), the time
# the program spent making and writing frames (VELM_FRAME_STATS, a file the
# program fills at exit when the variable names one), the wall-time ratio of
# the two runs and the processor time of each (/usr/bin/time), and the time
# from Esc to the end of the program.
#
# Usage: bench/live_screen.sh [BUILD_DIR] [SNIPPETS]   (build first)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
work=$(mktemp -d)
sock="$work/tmux.sock"
trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/tests/make_merge_update" "$build/bin/velmupd" "$work/velm9611" "$count"

now_ms() { date +%s%3N; }
fresh() {  # a new library and temporary directory
  rm -rf "$work/run" && mkdir -p "$work/run/LIB" "$work/run/tmp"
}
tm() { env -u TMUX tmux -S "$sock" "$@"; }
wait_for() {  # file
  for _ in $(seq 1 6000); do [ -e "$1" ] && return 0; sleep 0.01; done
  echo "live_screen: gave up waiting for $1" >&2
  exit 1
}
wait_text() {  # text in the pane
  for _ in $(seq 1 3000); do tm capture-pane -p -t b | grep -qF "$1" && return 0; sleep 0.01; done
  echo "live_screen: gave up waiting for '$1'" >&2
  exit 1
}
cpu_ms() {  # the user and system time /usr/bin/time wrote, in ms
  awk '{printf "%d", ($1 + $2) * 1000}' "$1"
}
pane_run() {  # extra environment: runs the update in a new pane, confirms the path
  fresh
  tm -f /dev/null new-session -d -s b -x 80 -y 25 \
    "cd '$work/run' && env TERM=xterm-256color TMPDIR='$work/run/tmp' VELM='C:\\LIB' $1 \
     /usr/bin/time -o cpu -f '%U %S' ../velm9611 2>err; echo \$? > rc; date +%s%3N > end; sleep 60"
  tm set-option -g window-size manual >/dev/null
  wait_text "VELM Files Path"
  tm pipe-pane -t b -o "cat > '$work/run/bytes'"
  start=$(now_ms)
  tm send-keys -t b Enter
}

# 1. In a terminal, to its end.
pane_run "VELM_FRAME_STATS='$work/run/stats'"
wait_for "$work/run/end"
end=$(cat "$work/run/end")
tm pipe-pane -t b
sleep 0.2
merge_ms=$((end - start))
bytes=$(stat -c %s "$work/run/bytes")
frames=$(awk '/^frames/ {print $2}' "$work/run/stats")
thread_frames=$(awk '/^thread_frames/ {print $2}' "$work/run/stats")
busy_us=$(awk '/^busy_us/ {print $2}' "$work/run/stats")
rc=$(cat "$work/run/rc")
sleep 0.1
cpu=$(cpu_ms "$work/run/cpu")
tm kill-server

# 2. Headless: no terminal at all, the path confirmed from standard input.
fresh
hstart=$(now_ms)
(cd "$work/run" && printf '\r' | env TMPDIR="$work/run/tmp" VELM='C:\LIB' \
  setsid /usr/bin/time -o cpu -f '%U %S' ../velm9611 >/dev/null 2>&1) || true
headless_ms=$(( $(now_ms) - hstart ))
hcpu=$(cpu_ms "$work/run/cpu")

# 3. Esc one second into the merge.
pane_run ""
sleep 1
esc=$(now_ms)
tm send-keys -t b Escape
wait_for "$work/run/end"
esc_ms=$(( $(cat "$work/run/end") - esc ))
tm kill-server

awk -v n="$count" -v rc="$rc" -v ms="$merge_ms" -v hms="$headless_ms" -v b="$bytes" -v f="$frames" -v tf="$thread_frames" \
    -v busy="$busy_us" -v esc="$esc_ms" -v cpu="$cpu" -v hcpu="$hcpu" 'BEGIN {
  s = ms / 1000
  printf "update of %d snippets, exit code %d\n", n, rc
  printf "merge in a terminal     %8.2f s (Enter to exit)\n", s
  printf "run headless            %8.2f s (start to exit)\n", hms / 1000
  printf "processor time          %8.2f s in a terminal, %.2f s headless, ratio %.2f\n", cpu / 1000, hcpu / 1000, cpu / hcpu
  printf "frames                  %8d     %6.1f per second\n", f, f / s
  printf "  of the frame thread     %8d     %6.1f per second (the rest: before delays)\n", tf, tf / s
  printf "bytes to the terminal   %8d     %6.0f per second\n", b, b / s
  printf "making/writing frames   %8.1f ms   %5.2f %% of the merge\n", busy / 1000, busy / 10 / ms
  printf "Esc to exit             %8d ms\n", esc
}'
