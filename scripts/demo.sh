#!/usr/bin/env bash
# Builds the suite and starts the utility, orbx420, on the built-in simulated machine in
# $ORBX_HOST (default ~/.local/share/orbx420/host).
#
# On a desktop the utility's window and tray icon appear; on a first run it starts the connection
# wizard, which leads to a network. Without a display it runs offscreen: it draws every window of
# the utility and the wizard to PNG and prints where they are, then starts the utility hidden, lets
# it join the WPA2 network of the built-in machine and shows the link through orbxctl, which
# reaches the adapter through the running utility.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
bin=build/bin
"$bin/orbx-host" init >/dev/null
"$bin/orbx-host" start

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "Starting the utility; it lives in the tray (Exit is in the tray icon's menu)."
    exec "$bin/orbx420"
fi

shots=${ORBX_SHOTS:-shots}
echo "No display: the windows are drawn offscreen into $shots/."
"$bin/orbx420" --render "$shots" >/dev/null
"$bin/LinkGuide" --render "$shots/wizard" >/dev/null
ls "$shots"/*.png "$shots"/wizard/*.png

# The first run is done and the utility, not the operating system's service, manages the adapter.
reg() { "$bin/orbx-host" reg add 'HKLM\SOFTWARE\ORBX420' /v "$1" /d "$2" /f >/dev/null; }
reg SetupStatus 255
"$bin/orbx-host" services stop WZCSVC >/dev/null

export QT_QPA_PLATFORM=offscreen
"$bin/orbx420" -H >/dev/null 2>&1 &  # its adapter library prints to standard output
utility=$!
trap 'kill $utility 2>/dev/null; wait $utility 2>/dev/null; "$bin/orbx-host" stop >/dev/null' EXIT
sleep 2
step() { printf '\n$ %s\n' "$*"; "$bin/$@"; }
printf '\nThe utility runs (pid %s); orbxctl now reaches the adapter through it.\n' "$utility"
step orbxctl scan
# The passphrase is read from standard input, so it stays out of the process list.
printf '\n$ orbxctl connect OfficeWPA2 --psk - --save Office   (passphrase on standard input)\n'
printf 'clear beacon office\n' | "$bin/orbxctl" connect OfficeWPA2 --psk - --save Office 2>/dev/null
step orbxctl status
step orbxctl profile list
