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
# The exit code a pane's command ended with.
exit_code() { pane "$1" | sed -n 's/.*EXIT=\([0-9]*\).*/\1/p' | head -n 1; }
