# Shared by the wine tests: the native build in $VELM_NATIVE, the Windows
# build in $VELM_WINDOWS, a scratch directory removed at the end, and
# helpers that fail the test with a message.
set -euo pipefail
: "${VELM_NATIVE:?the native build directory}" "${VELM_WINDOWS:?the Windows build directory}"
export WINEDEBUG=-all
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velm-wine.XXXXXX")
# The tmux servers that open_pane started, killed with the scratch directory.
panes=()
trap 'for p in "${panes[@]}"; do tmux -S "$scratch/tmux-$p" kill-server 2>/dev/null || true; done; rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# wine PROGRAM.exe ARGS...: a Windows program of the build, without wine's
# own console window or messages.
win() {
  local program=$1
  shift
  wine "$VELM_WINDOWS/bin/$program" "$@"
}

# Panes of 80 x 25, each in a tmux server of its own and known by NAME.
# open_pane NAME DIR COMMAND runs COMMAND (a shell line) in DIR with the
# test's wine prefix, then writes EXIT=code on the pane.
open_pane() {
  command -v tmux >/dev/null || fail "tmux is missing (scripts/windows.sh installs it)"
  panes+=("$1")
  tmux -S "$scratch/tmux-$1" new-session -d -s t -x 80 -y 25 \
    "cd '$2' && WINEDEBUG=-all WINEPREFIX='$WINEPREFIX' $3; echo EXIT=\$?; sleep 600"
}
pane() { tmux -S "$scratch/tmux-$1" capture-pane -p -t t "${@:2}"; }
keys() { tmux -S "$scratch/tmux-$1" send-keys -t t "${@:2}"; }
cursor() { tmux -S "$scratch/tmux-$1" display -p -t t '#{cursor_x},#{cursor_y}'; }
close_pane() { tmux -S "$scratch/tmux-$1" kill-server 2>/dev/null || true; }
# wait_for NAME TEXT SECONDS: fails when TEXT is not on the pane in time.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    pane "$1" | grep -qF "$2" && return 0
    sleep 0.1
  done
  fail "no \"$2\" on the $1 pane after $3 s: $(pane "$1")"
}
# same_cells NAME1 NAME2 WHAT SECONDS [raw|SED]: waits until the two panes
# show the same cells; fails after SECONDS with the difference. The cells
# are the characters and colours, blanks at the ends of rows left out,
# through the sed expression SED when one is given; raw compares the
# captures as they are, and the cursors' places too. Waiting for the
# condition, not for a time, lets a slow machine take as long as it needs.
same_cells() {
  local i side
  for ((i = 0; i < $4 * 10; i++)); do
    for side in "$1" "$2"; do
      if [ "${5:-}" = raw ]; then
        pane "$side" -e >"$scratch/$side.cells"
      else
        pane "$side" -e | sed -E "${5:-s/^//}" | python3 "$(dirname "${BASH_SOURCE[0]}")/pane_cells.py" >"$scratch/$side.cells"
      fi
    done
    if cmp -s "$scratch/$1.cells" "$scratch/$2.cells" &&
      { [ "${5:-}" != raw ] || [ "$(cursor "$1")" = "$(cursor "$2")" ]; }; then return 0; fi
    sleep 0.1
  done
  diff "$scratch/$1.cells" "$scratch/$2.cells" >&2 || true
  fail "$3 differs after $4 s (cursors $(cursor "$1") / $(cursor "$2")): $(pane "$2")"
}
# The exit code a pane's command ended with.
exit_code() { pane "$1" | sed -n 's/.*EXIT=\([0-9]*\).*/\1/p' | head -n 1; }
