#!/usr/bin/env bash
# Takes the pictures of the web site vlm html writes, from a real export of
# the demo library after the demo update, in headless Chromium:
#   docs/site-index.png    the index of topics
#   docs/site-topic.png    a topic's snippets
#   docs/site-snippet.png  a snippet: its header fields and its text
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build -j "$(nproc)" --target demo vlm >build/build.log 2>&1; then
  tail -n 40 build/build.log >&2
  exit 1
fi
run="$root/build/demo/site"
rm -rf "$run"
mkdir -p "$run"
cp -r build/demo/library "$run/VELM"
cp build/demo/velm9611 "$run/velm9611"
# The update, scripted: it confirms the path it proposes and merges.
(cd "$run" && printf '\r' | env -u VELM -u VELM_DRIVES ./velm9611 >/dev/null 2>"$run/update.log")
build/bin/vlm html "$run/VELM" "$run/out"
/usr/bin/python3 scripts/site_screens.py "$run/out" docs
echo "capture_site: docs/site-index.png, docs/site-topic.png and docs/site-snippet.png"
