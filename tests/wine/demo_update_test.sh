#!/usr/bin/env bash
# The demo update made as Windows users make it (copy /b velmupd.exe +
# payload.vlm) and as vlm.exe bundles it: both find their payload, and the
# scripted run under wine leaves the library byte for byte as the native run
# does, names included (strings.vlm stays lower-case).
source "$(dirname "$0")/wine_common.sh"
demo=$VELM_NATIVE/demo
for side in native copy bundle; do
  mkdir -p "$scratch/$side"
  cp -r "$demo/library/." "$scratch/$side/"
done
cat "$VELM_WINDOWS/bin/velmupd.exe" "$demo/payload.vlm" >"$scratch/copy.exe"
(cd "$scratch" && win vlm.exe bundle "$VELM_WINDOWS/bin/velmupd.exe" "$demo/payload.vlm" bundle.exe) ||
  fail "vlm.exe bundle"
cmp -s "$scratch/copy.exe" "$scratch/bundle.exe" || fail "vlm.exe bundle differs from the concatenation"

# The payload as vlm reads it from the Windows program and from the native one.
listing() { sed '1d' | sed 's/\r$//'; }  # without the "Archive:" line, which names the file
win vlm.exe l "$scratch/copy.exe" | listing >"$scratch/win.list" || fail "vlm.exe l on the Windows program"
"$VELM_NATIVE/bin/vlm" l "$demo/velm9611" | listing >"$scratch/native.list"
cmp -s "$scratch/win.list" "$scratch/native.list" || fail "the payload listings differ"

(cd "$scratch/native" && printf '\r' | VELM_DRIVES="C=$PWD" env -u VELM "$demo/velm9611" >"$scratch/native.out" 2>&1) ||
  fail "the native update: $(cat "$scratch/native.out")"
(cd "$scratch/copy" && printf '\r' | VELM_DRIVES="C=$PWD" env -u VELM wine ../copy.exe >"$scratch/copy.out" 2>&1) ||
  fail "the update under wine: $(cat "$scratch/copy.out")"
grep -q "update done: 1220 snippets added" "$scratch/copy.out" || fail "no summary line: $(cat "$scratch/copy.out")"
diff -r "$scratch/native" "$scratch/copy" || fail "the libraries differ"
[ -f "$scratch/copy/strings.vlm" ] && [ ! -e "$scratch/copy/STRINGS.VLM" ] || fail "strings.vlm was renamed"
echo "demo update under wine: library identical to the native run"
