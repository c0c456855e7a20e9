#!/usr/bin/env bash
# Builds everything and runs every test: once in a Release build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build's
# under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)
status=0
# Fuzz smoke run first, so that the test runner's summary closes the output:
# every libFuzzer target for 60 s, built with clang in its own directory
# (build-fuzz) by fuzz/run.sh.
echo "== fuzz smoke run" >&2
bash fuzz/run.sh "${VELM_FUZZ_SECONDS:-60}" || status=1
for kind in release sanitize; do
  dir="build-test-$kind"
  flags=(-DCMAKE_BUILD_TYPE=Release)
  [ "$kind" = sanitize ] && flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_SANITIZE=ON -DVELM_BENCH=OFF)
  echo "== $kind build" >&2
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir.log" 2>&1; then tail -n 60 "$dir.log" >&2; exit 1; fi
  echo "== $kind tests" >&2
  if ! (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure -j "$jobs" --timeout 600); then
    status=1
  fi
done

# The site vlm html writes, in headless Chromium, from the release build.
echo "== browser tests" >&2
bash tests/html/run.sh build-test-release || status=1

# Then the Windows build: cross-built, its suite and the wine tests run
# under wine (scripts/windows.sh; VELM_SKIP_WINDOWS=1 leaves it out of a
# quick local run).
if [ "${VELM_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== windows build and tests under wine" >&2
  bash scripts/windows.sh || status=1
fi

exit $status
