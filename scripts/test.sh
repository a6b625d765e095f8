#!/usr/bin/env bash
# Builds the suite and runs every test. ORBX_SANITIZE=ON builds and tests with ASan + UBSan in
# build-sanitize instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${ORBX_SANITIZE:-OFF}" = ON ]; then
  build=build-sanitize
  scripts/bootstrap.sh "$build" -DORBX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORBX_BENCH=OFF
else
  build=build
  scripts/bootstrap.sh "$build"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j 2
