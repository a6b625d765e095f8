#!/usr/bin/env bash
# Builds the suite and shows the built-in simulated machine: through orbxctl its adapter, the
# networks its radio hears, a link to the open network and one to the WPA2-PSK network (through
# the supplicant); then its services and devices, its radio scenario, settings, registry and
# drive C:. The machine lives in $ORBX_HOST (default
# ~/.local/share/orbx420/host); orbx-hostd is stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
bin=build/bin
"$bin/orbx-host" init >/dev/null
"$bin/orbx-host" start
trap '"$bin/orbx-host" stop >/dev/null' EXIT
step() { printf '\n$ %s\n' "$*"; "$bin/$@"; }
step orbxctl adapters
step orbxctl scan
step orbxctl connect CoffeeHouse
step orbxctl status
step orbxctl stats
# The passphrase is read from standard input, so it stays out of the process list.
printf '\n$ orbxctl connect OfficeWPA2 --psk -   (passphrase on standard input)\n'
printf 'clear beacon office\n' | "$bin/orbxctl" connect OfficeWPA2 --psk -
step orbxctl status
step orbxctl disconnect
step orbx-host status
step orbx-host scenario show
step orbx-host info
