#!/usr/bin/env bash
# The demo's walk-through with built programs: scripts/walkthrough.sh BIN_DIR.
#
# On a desktop it starts the utility, which stays running in the tray. Without a display it draws
# every window of the utility and the wizard to PNG and prints where they are, then starts the
# utility hidden, lets it join the WPA2 network of the built-in machine and shows the link through
# orbxctl, which reaches the adapter through the running utility. It then ends the utility and
# stops the simulated machine, and exits 0 when every step worked.
set -euo pipefail
bin=${1:?usage: scripts/walkthrough.sh BIN_DIR}
root=$("$bin/orbx-host" init)
"$bin/orbx-host" start

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "Starting the utility; it lives in the tray (Exit is in the tray icon's menu)."
    exec "$bin/orbx420"
fi

utility=""
stop_all() {
    if [[ -n "$utility" ]]; then
        kill "$utility" 2>/dev/null || true
        wait "$utility" 2>/dev/null || true  # ended by the signal: that is the expected status
    fi
    "$bin/orbx-host" stop >/dev/null || true
}
trap stop_all EXIT

shots=${ORBX_SHOTS:-shots}
echo "No display: the windows are drawn offscreen into $shots/."
"$bin/orbx420" --render "$shots" >/dev/null
"$bin/LinkGuide" --render "$shots/wizard" >/dev/null
ls "$shots"/*.png "$shots"/wizard/*.png

# The first run is done and the utility, not the operating system's service, manages the adapter.
reg() { "$bin/orbx-host" reg add 'HKLM\SOFTWARE\ORBX420' /v "$1" /d "$2" /f >/dev/null; }
reg SetupStatus 255
# A service still starting takes no stop yet (Windows answers 1061): asked again until it does.
stopped=false
for _ in $(seq 50); do
    if "$bin/orbx-host" services stop WZCSVC >/dev/null 2>&1; then stopped=true; break; fi
    sleep 0.1
done
$stopped || { echo "walkthrough: the Windows wireless service does not stop" >&2; exit 1; }

step() { printf '\n$ %s\n' "$*"; "$bin/$@"; }
# orbxctl joins the network as the utility would and saves the profile; the passphrase is read
# from standard input, so it stays out of the process list.
printf '\n$ orbxctl connect OfficeWPA2 --psk - --save Office   (passphrase on standard input)\n'
printf 'clear beacon office\n' | "$bin/orbxctl" connect OfficeWPA2 --psk - --save Office 2>/dev/null
step orbxctl disconnect

# The utility starts hidden, as at login, and applies the saved profile.
export QT_QPA_PLATFORM=offscreen
"$bin/orbx420" -H >/dev/null 2>&1 &  # its adapter library prints to standard output
utility=$!
# Once the utility holds the adapter, it lends it to orbxctl through this socket.
for _ in $(seq 100); do
    [[ -S "$root/run/orbx420-radio.sock" ]] && break
    sleep 0.1
done
printf '\nThe utility runs (pid %s); orbxctl now reaches the adapter through it.\n' "$utility"
for _ in $(seq 150); do
    "$bin/orbxctl" status 2>/dev/null | grep -q '^IP address: *[1-9]' && break
    sleep 0.2
done
step orbxctl status
step orbxctl scan
step orbxctl profile list
