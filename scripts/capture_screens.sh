#!/usr/bin/env bash
# Captures the demo update from a live run and writes the pictures in docs/:
#   docs/update-screen.png  the path prompt
#   docs/merge-screen.png   the merge screen, taken while the merge runs
#   docs/view-screen.png    vlm view searching a snippet of the demo library
# The run is the one scripts/demo.sh shows, in an 80 x 25 pane of a tmux
# server of this script's own (the browser's in 120 x 40, which it fills);
# nothing of the user's tmux is touched.
# 'capture_screens.sh view' takes the browser's picture only.
set -euo pipefail
only=${1:-all}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build -j "$(nproc)" --target demo vlm >build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  exit 1
fi

run="$root/build/demo/capture"
rm -rf "$run"
mkdir -p "$run"
cp -r build/demo/library "$run/VELM"
cp build/demo/velm9611 "$run/velm9611"
shots=$(mktemp -d)
socket="velm-capture-$$"
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
finish() {
  tmx kill-server 2>/dev/null || true
  rm -rf "$shots"
}
trap finish EXIT

# Waits until the pane shows a text, at most the given seconds.
wait_for() {
  local text=$1 seconds=$2 i
  for ((i = 0; i < seconds * 20; i++)); do
    if plain | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  echo "capture_screens: the pane never showed \"$text\":" >&2
  plain >&2
  return 1
}
plain() { tmx capture-pane -p -t demo; }
colour() { tmx capture-pane -e -p -t demo; }
# The pane in colour once two captures a little apart agree.
settled() {
  local previous="" current i
  for ((i = 0; i < 40; i++)); do
    current=$(colour)
    [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.1
  done
  printf '%s\n' "$current"
}

# The browser on the demo library: the first topic's second snippet, with
# the second match of a search current.
capture_view() {
  tmx new-session -d -x 120 -y 40 -s demo \
    "cd '$run' && env -u VELM -u VELM_DRIVES TERM=xterm-256color '$root/build/bin/vlm' view VELM; sleep 600"
  wait_for "Topics" 10
  tmx send-keys -t demo Enter
  wait_for "No. Subject" 10
  tmx send-keys -t demo Down Enter
  wait_for " Line 1-" 10
  tmx send-keys -t demo /
  wait_for "Search text" 10
  tmx send-keys -t demo -l Write
  tmx send-keys -t demo Enter
  wait_for "match 1 of" 10
  tmx send-keys -t demo n
  wait_for "match 2 of" 10
  settled >"$shots/view.txt"
  tmx kill-session -t demo
  python3 scripts/pane_to_png.py "$shots/view.txt" docs/view-screen.png
  echo "capture_screens: docs/view-screen.png"
}
if [ "$only" = view ]; then
  capture_view
  exit 0
fi

# The shell in the pane writes the exit code where this script finds it.
tmx new-session -d -x 80 -y 25 -s demo \
  "cd '$run' && env -u VELM -u VELM_DRIVES TERM=xterm-256color ./velm9611 2>'$shots/stderr'; echo \$? >'$shots/rc'; sleep 600"

# The path prompt, once its window has finished opening and the pane is
# still.
wait_for "VELM Files Path" 30
settled >"$shots/prompt.txt"

# The merge: the pane is sampled while it runs; the picture is the first
# sample past a third of the snippets with the progress box, the snippet
# line and the gauge on it.
tmx send-keys -t demo Enter
total=$(build/bin/vlm l build/demo/payload.vlm | grep -c '\.PAS ')
taken=""
last_number=0
while [ ! -s "$shots/rc" ]; do
  sample=$(colour)
  text=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$sample")
  row16=$(sed -n 16p <<<"$text")
  number=$(sed -n 's/^.\{6\}\([0-9]\{1,5\}\) .*/\1/p' <<<"$row16")
  if [ -n "$number" ] && grep -qF "Update VELM : VELM9611" <<<"$text" && grep -qF "Time : " <<<"$row16"; then
    last_number=$number
    if ((number * 3 >= total)); then
      taken=$sample
      break
    fi
  fi
  sleep 0.05
done
if [ -z "$taken" ]; then
  echo "capture_screens: no sample taken while the merge ran showed the merge screen" \
    "(last snippet number seen: $last_number of $total); the screen does not reach" \
    "the terminal during the merge" >&2
  exit 1
fi
printf '%s\n' "$taken" >"$shots/merge.txt"
for ((i = 0; i < 600; i++)); do
  [ -s "$shots/rc" ] && break
  sleep 0.1
done
rc=$(cat "$shots/rc" 2>/dev/null || echo "?")
if [ "$rc" != 0 ]; then
  echo "capture_screens: the demo update ended with exit code $rc:" >&2
  cat "$shots/stderr" >&2
  exit 1
fi

python3 scripts/pane_to_png.py "$shots/prompt.txt" docs/update-screen.png
python3 scripts/pane_to_png.py "$shots/merge.txt" docs/merge-screen.png
tmx kill-session -t demo
rm -rf "$run"
mkdir -p "$run"
cp -r build/demo/library "$run/VELM"
capture_view
echo "capture_screens: docs/update-screen.png and docs/merge-screen.png (merge at snippet" \
  "$last_number of $total); the run said: $(cat "$shots/stderr")"
