# Shared by the wine tests: the native build in $VELM_NATIVE, the Windows
# build in $VELM_WINDOWS, a scratch directory removed at the end, and
# helpers that fail the test with a message.
set -euo pipefail
: "${VELM_NATIVE:?the native build directory}" "${VELM_WINDOWS:?the Windows build directory}"
export WINEDEBUG=-all
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velm-wine.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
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
