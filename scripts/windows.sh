#!/usr/bin/env bash
# The Windows console build: cross-compiled with MinGW-w64 into
# build-windows/ (the programs in build-windows/bin/), its test suite run
# under wine, then the wine tests of tests/wine against the native build.
#   scripts/windows.sh          build, run the suite and the wine tests
#   scripts/windows.sh build    build only
# Installs the cross compiler and wine from Debian when they are missing
# (apt-get as root; otherwise says what to install).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=${1:-all}

# python3: the wine tests compare panes cell by cell (tests/wine/pane_cells.py).
bash scripts/deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 tmux python3

jobs=${VELM_JOBS:-$(nproc)}
# A private wine prefix, made once; wine's own messages are not wanted.
export WINEPREFIX="${VELM_WINEPREFIX:-$root/build-windows/wine}"
export WINEDEBUG=-all
wine=$(command -v wine)

echo "== windows build" >&2
mkdir -p build-windows
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=OFF -DVELM_GTEST_SOURCE=/usr/src/googletest \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine_run.sh" >build-windows.log 2>&1 || { tail -n 40 build-windows.log >&2; exit 1; }
# The prefix before the build: test discovery runs the test programs.
[ -d "$WINEPREFIX" ] || "$wine" wineboot --init >/dev/null 2>&1 || true
if ! cmake --build build-windows -j "$jobs" >>build-windows.log 2>&1; then
  tail -n 60 build-windows.log >&2
  exit 1
fi
[ "$mode" = build ] && exit 0

status=0
echo "== windows tests (wine)" >&2
(cd build-windows && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

# The wine tests compare the Windows programs with the native ones.
echo "== wine tests" >&2
# The native release build of scripts/test.sh, or else one of our own.
native=${VELM_NATIVE:-$root/build-test-release}
if [ ! -x "$native/bin/velmupd" ] || [ ! -d "$native/demo/library" ] || [ ! -x "$native/tests/failure_demo" ]; then
  native=$root/build-windows-native
  # Only what the wine tests run: the programs, the demo and the failure demo.
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=OFF >/dev/null
  cmake --build "$native" -j "$jobs" --target vlm velmupd demo failure_demo >/dev/null
fi
for t in tests/wine/*_test.sh; do
  echo "-- $t" >&2
  if ! VELM_NATIVE="$native" VELM_WINDOWS="$root/build-windows" bash "$t"; then
    echo "FAILED: $t" >&2
    status=1
  fi
done
exit $status
