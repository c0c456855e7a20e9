#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, or says
# what is missing. Safe to run again: installs only what is not there.
set -euo pipefail
# With package names as arguments it installs those instead (scripts/windows.sh).
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# man-db and groff-base: the install test renders the manual pages with man -l.
# chromium, chromium-driver and python3-selenium: the browser tests of the
# site vlm html writes (tests/html/).
packages=(cmake g++ make libgtest-dev libbenchmark-dev tmux lhasa jlha-utils clang libclang-rt-14-dev ansilove
  zlib1g-dev man-db groff-base pkg-config libre2-dev chromium chromium-driver python3-selenium)
(($#)) && packages=("$@")
for pkg in "${packages[@]}"; do
  have "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "deps: installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null || true
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "deps: missing packages: ${need[*]} (install them with apt-get as root)" >&2
    exit 1
  fi
fi
