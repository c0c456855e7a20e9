#!/usr/bin/env bash
# Builds everything and runs the demo update in this terminal on a fresh
# copy of the demo library. The library lies in VELM/ below the run's
# directory, which is drive C:; the program finds it by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=${VELM_JOBS:-$(nproc)}
# The build's progress on one line of the terminal: the percentage and what
# is being built; everything it says goes to build/build.log.
progress() {
  local line width=${COLUMNS:-80}
  if [[ -t 1 ]]; then width=$(tput cols 2>/dev/null || echo "$width"); fi
  while IFS= read -r line; do
    printf '%s\n' "$line" >>build/build.log
    [[ -t 1 && $line == \[*%\]* ]] && printf '\r\033[K%s' "${line:0:$((width - 1))}"
  done
  [[ -t 1 ]] && printf '\r\033[K'
  return 0
}
mkdir -p build
: >build/build.log
echo "Building the programs and the demo library in build/ ($jobs jobs; the log is build/build.log) ..."
start=$SECONDS
if ! cmake -S . -B build -DCMAKE_BUILD_TYPE=Release 2>&1 | progress; then tail -n 40 build/build.log >&2; exit 1; fi
# Only what the demo runs: the tests and benchmarks are most of the build
# (scripts/test.sh builds them).
if ! cmake --build build -j "$jobs" --target vlm velmupd demo 2>&1 | progress; then
  tail -n 40 build/build.log >&2
  exit 1
fi
echo "Built in $((SECONDS - start)) s."
run="$root/build/demo/run"
rm -rf "$run"
mkdir -p "$run"
cp -r build/demo/library "$run/VELM"
cp build/demo/velm9611 "$run/velm9611"
# One line per topic archive: its file, its count and its title.
summary() {
  local f out
  for f in "$run"/VELM/*; do
    out=$(build/bin/vlm l "$f") || continue
    printf '  %-13s %3s snippets  %s\n' "$(basename "$f")" "$(sed -n 's/^Count: //p' <<<"$out")" \
      "$(sed -n 's/^Title: //p' <<<"$out")"
  done
}
echo "The library before the update:"
summary
status=0
(cd "$run" && env -u VELM -u VELM_DRIVES ./velm9611) || status=$?
echo "velm9611 ended with exit code $status. The library now:"
summary
