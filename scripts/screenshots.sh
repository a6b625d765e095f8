#!/usr/bin/env bash
# Draws the README's pictures with the programs' own --render, on sample data: the main window,
# its other three pages and three pages of the connection wizard, into docs/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
unset ORBX_HOST  # the sample machine, not the user's
drawn=$(mktemp -d)
trap 'rm -rf "$drawn"' EXIT
build/bin/orbx420 --render "$drawn/utility" >/dev/null 2>&1
build/bin/LinkGuide --render "$drawn/wizard" >/dev/null 2>&1

out=docs/screenshots
rm -rf "$out"
mkdir -p "$out"
take() { cp "$drawn/$1" "$out/$2"; echo "$out/$2"; }
take utility/main-internet.png main-window.png
take utility/page-networks.png networks.png
take utility/page-statistics.png statistics.png
take utility/about.png about.png
take wizard/04-networks.png wizard-networks.png
take wizard/11-wpa-passphrase.png wizard-passphrase.png
take wizard/15-review.png wizard-review.png
