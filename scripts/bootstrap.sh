#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then configures and builds.
# Usage: scripts/bootstrap.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libssl-dev nlohmann-json3-dev
          libboost-regex-dev libboost-program-options-dev libgtest-dev libgmock-dev
          libbenchmark-dev
          # the windows: Qt Widgets and SVG, fonts (offscreen text is empty without one), and an
          # X server with a tray for the real-window test
          qt6-base-dev qt6-svg-dev fonts-liberation fonts-dejavu-core xvfb xauth trayer
          # the package and its tests: manual pages from --help, dependencies of the .deb,
          # checks of the package and its desktop entries
          help2man dpkg-dev file lintian desktop-file-utils)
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
cmake --build "$build"
