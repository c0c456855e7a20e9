#!/usr/bin/env bash
# The exported site in a real browser: exports the demo library (with a
# hostile snippet and a file that is no archive added) and runs
# tests/html/site_test.py on Debian's python3 against it in headless
# Chromium.
#   tests/html/run.sh BUILD_DIR
# Without Chromium, chromium-driver or python3-selenium the tests are
# skipped, except under CI (CI=true), where that is a failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
# Debian's own python3, where python3-selenium lives: one from a version
# manager earlier on PATH lacks it.
python=/usr/bin/python3
missing=$("$python" -c "import sys; sys.path.insert(0, '$here'); import chromium; print(chromium.missing())" 2>/dev/null ||
  echo "$python")
if [ -n "$missing" ]; then
  if [ "${CI:-}" = true ]; then
    echo "html: the browser tests cannot run: missing $missing" >&2
    exit 1
  fi
  echo "html: browser tests skipped: missing $missing (scripts/deps.sh installs them)" >&2
  exit 0
fi
vlm="$build/bin/vlm"
for f in "$vlm" "$build/demo/library/CRT.VLM"; do
  [ -e "$f" ] || { echo "html: $f is missing; build the demo first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/velm-html-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$build/demo/library" "$work/lib"
# A snippet that tries to break out of the page, in a topic whose title and
# the snippet's fields try the same.
printf '%s\n' '</pre><script>window.pwned = 1;</script>' \
  "<img src=x onerror=\"window.pwned = 2\"> 'single' \"double\" &amp; done" \
  'procedure Harmless; begin end;' >"$work/EVIL.HTM"
"$vlm" a -q "$work/lib/HOSTILE.VLM" "$work/EVIL.HTM" --text --subject '<script>window.pwned=3</script>' \
  --author "\"Mallory\" & 'Eve'" --keywords '</td><b>BOLD' --title '<i>HOSTILE</i> "TOPIC"'
printf 'This is a text file, and no snippet archive.\n' >"$work/lib/JUNK.VLM"
status=0
"$vlm" html -q "$work/lib" "$work/site" 2>"$work/html.err" || status=$?
if [ "$status" != 4 ] || ! grep -qxF "vlm: $work/lib/JUNK.VLM: not a snippet archive" "$work/html.err"; then
  echo "html: vlm html ended with $status (4 expected, for JUNK.VLM):" >&2
  cat "$work/html.err" >&2
  exit 1
fi
VELM_VLM="$vlm" VELM_SITE="$work/site" VELM_LIBRARY="$work/lib" "$python" "$here/site_test.py"
