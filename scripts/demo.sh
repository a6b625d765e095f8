#!/usr/bin/env bash
# Builds the suite and shows the built-in simulated machine: its services and devices, the
# networks its radio hears, its settings, registry and drive C:. The machine lives in $ORBX_HOST
# (default ~/.local/share/orbx420/host); orbx-hostd is stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
bin=build/bin
"$bin/orbx-host" init >/dev/null
"$bin/orbx-host" start
trap '"$bin/orbx-host" stop >/dev/null' EXIT
echo
"$bin/orbx-host" status
echo
"$bin/orbx-host" scenario show
echo
"$bin/orbx-host" info
