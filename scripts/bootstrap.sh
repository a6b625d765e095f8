#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then configures and builds.
# Usage: scripts/bootstrap.sh [BUILD_DIR] [extra cmake arguments...]
#   ORBX_TARGETS="a b"      builds only these targets (default: all)
#   ORBX_PACKAGES=programs  only what the programs need (the demo); default: also the tests'
#   ORBX_PACKAGES=fuzz      the programs' and clang with its libFuzzer (the fuzz targets)
set -euo pipefail
cd "$(dirname "$0")/.."

# The programs: compiler, build tools and cache, the libraries, Qt Widgets and SVG, and fonts
# (offscreen text is empty without one).
packages=(cmake ninja-build g++ pkg-config ccache libsqlite3-dev libssl-dev nlohmann-json3-dev
          libboost-regex-dev libboost-program-options-dev qt6-base-dev qt6-svg-dev
          fonts-liberation fonts-dejavu-core)
case ${ORBX_PACKAGES:-tests} in
  programs) ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  tests)
    # the tests and benchmarks; an X server with a tray and X input for the real windows; the
    # package and its tests: manual pages from --help, dependencies of the .deb, checks of the
    # package and its desktop entries
    packages+=(sqlite3 libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth trayer xdotool
               help2man dpkg-dev file lintian desktop-file-utils)
    ;;
  *) echo "bootstrap: ORBX_PACKAGES is programs, tests or fuzz" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
targets=()
for t in ${ORBX_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}"
