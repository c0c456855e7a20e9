#!/usr/bin/env bash
# Writes the codec benchmark's corpus: real Pascal source from Debian's
# fpc-source-3.2.2 package, the .pp and .pas files under 20 KB in sorted
# path order, concatenated, with CR LF line ends, cut to 5 MB.
#
#   bench/make_pascal_corpus.sh OUT [BYTES]
#
# The package is installed when missing (by scripts/deps.sh, as root); the
# corpus itself is generated, never committed.
set -euo pipefail
out=${1:?usage: make_pascal_corpus.sh OUT [BYTES]}
bytes=${2:-$((5 * 1024 * 1024))}
pkg=fpc-source-3.2.2
src=/usr/share/fpcsrc/3.2.2

"$(dirname "$0")/../scripts/deps.sh" "$pkg"

# Paths NUL-separated, so that no file name can split a record;
# the byte order of the C locale is the sorted path order. head ends the
# pipe early on purpose, so its writers' broken pipe is no failure (and cat's
# note about it is noise); the size check below catches a short corpus.
set +o pipefail
find "$src" -type f \( -name '*.pp' -o -name '*.pas' \) -size -20480c -print0 |
  LC_ALL=C sort -z |
  xargs -0 cat 2>/dev/null |
  sed 's/\r$//; s/$/\r/' |
  head -c "$bytes" >"$out"
set -o pipefail
got=$(stat -c %s "$out")
if [ "$got" -ne "$bytes" ]; then
  echo "corpus: only $got of $bytes bytes could be gathered" >&2
  exit 1
fi
