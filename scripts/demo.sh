#!/usr/bin/env bash
# Builds everything and runs the demo update in this terminal on a fresh
# copy of the demo library. The library lies in VELM/ below the run's
# directory, which is drive C:; the program finds it by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build -j "$(nproc)" >build/build.log 2>&1; then tail -n 40 build/build.log >&2; exit 1; fi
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
