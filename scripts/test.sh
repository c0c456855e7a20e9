#!/usr/bin/env bash
# Builds everything and runs every test: once in a Release build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build's
# under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
# The processors this run may use (nproc counts those of a taskset or a
# container's CPU set): two on a small machine, one on the smallest.
jobs=$(nproc)
status=0
# Each part says how long it took, so that a slow machine's run shows where
# its time went.
part_start=$SECONDS part_name=""
part() {
  [ -n "$part_name" ] && echo "== $part_name took $((SECONDS - part_start)) s" >&2
  part_name=$1 part_start=$SECONDS
  [ -n "$1" ] && echo "== $1 ($jobs processors)" >&2
  return 0
}
# Fuzz smoke run first, so that the test runner's summary closes the output:
# every libFuzzer target for 60 s, built with clang in its own directory
# (build-fuzz) by fuzz/run.sh.
part "fuzz smoke run"
bash fuzz/run.sh "${VELM_FUZZ_SECONDS:-60}" || status=1
for kind in release sanitize; do
  dir="build-test-$kind"
  flags=(-DCMAKE_BUILD_TYPE=Release)
  # -O1 and line tables only: the sanitizers' reports keep their file and
  # line, and the build takes about half the time it takes at -O2 -g, which
  # on two processors is most of the run.
  [ "$kind" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
                                   -DVELM_SANITIZE=ON -DVELM_BENCH=OFF)
  part "$kind build"
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1; then tail -n 60 "$dir.log" >&2; exit 1; fi
  part "$kind tests"
  if ! (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j "$jobs" --timeout 600); then
    status=1
  fi
done

# Then the Windows build: cross-built, its suite and the wine tests run
# under wine (scripts/windows.sh; VELM_SKIP_WINDOWS=1 leaves it out of a
# quick local run).
if [ "${VELM_SKIP_WINDOWS:-0}" != 1 ]; then
  part "windows build and tests under wine"
  bash scripts/windows.sh || status=1
fi
part ""

exit $status
