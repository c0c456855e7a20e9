#!/usr/bin/env bash
# The codec under wine: vlm.exe packs the same files into the same archive
# bytes as the native vlm, unpacks them byte for byte (vlm p writes binary
# standard output: no CR before LF), and takes host paths that start with a
# drive letter.
source "$(dirname "$0")/wine_common.sh"
src=$scratch/src
mkdir -p "$src"
# Text with LF and CR LF line ends, a long repetitive file and bytes of
# every value: each takes other paths through the packer.
printf 'program one;\nbegin\n  writeln(1);\nend.\n' >"$src/ONE.PAS"
printf 'line\r\nother line\r\n' >"$src/CRLF.PAS"
for i in $(seq 1 400); do echo "procedure P$i; begin Inc(Counter, $((i % 7))); end;"; done >"$src/LONG.PAS"
head -c 20000 /dev/urandom >"$src/RANDOM.BIN"
touch -d "1996-11-15 12:00:00" "$src"/*
for tool in native windows; do
  mkdir -p "$scratch/$tool"
  cp -p "$src"/* "$scratch/$tool/"
done
(cd "$scratch/native" && "$VELM_NATIVE/bin/vlm" a TEST.VLM ONE.PAS CRLF.PAS LONG.PAS RANDOM.BIN >/dev/null)
# A Windows path with its drive letter, as a user there types it.
winpath=$(winepath -w "$scratch/windows")
(cd "$scratch/windows" && win vlm.exe a "$winpath\\TEST.VLM" ONE.PAS CRLF.PAS LONG.PAS RANDOM.BIN >/dev/null) ||
  fail "vlm.exe a"
cmp "$scratch/native/TEST.VLM" "$scratch/windows/TEST.VLM" || fail "the archives differ"
for f in ONE.PAS CRLF.PAS LONG.PAS RANDOM.BIN; do
  win vlm.exe p "$scratch/windows/TEST.VLM" "$f" >"$scratch/out.$f" || fail "vlm.exe p $f"
  cmp "$src/$f" "$scratch/out.$f" || fail "vlm.exe p $f is not the file"
done
win vlm.exe l "$winpath\\TEST.VLM" | grep -q "4 entries" || fail "vlm.exe l with a drive-letter path"
echo "codec under wine: archives and extracted files identical"
