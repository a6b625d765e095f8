#!/usr/bin/env bash
# Builds the suite and shows the built-in simulated machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
bin=build/bin
"$bin/orbx-host" init
"$bin/orbx-host" info
