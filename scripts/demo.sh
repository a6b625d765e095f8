#!/usr/bin/env bash
# Builds the programs (not the tests) and starts the utility, orbx420, on the built-in simulated
# machine in $ORBX_HOST (default ~/.local/share/orbx420/host).
#
# On a desktop the utility's window and tray icon appear; on a first run it starts the connection
# wizard, which leads to a network. Without a display it draws every window to PNG and shows the
# utility joining the WPA2 network (scripts/walkthrough.sh), then stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ORBX_PACKAGES=programs scripts/bootstrap.sh build -DBUILD_TESTING=OFF -DORBX_BENCH=OFF
exec scripts/walkthrough.sh build/bin
