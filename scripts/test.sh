#!/usr/bin/env bash
# Builds the suite and runs every test.
#   ORBX_SANITIZE=ON        ASan + UBSan (Debug) in build-sanitize/
#   ORBX_BUILD_TYPE=Release that build type in build-release/ (default: RelWithDebInfo in build/)
#   ORBX_WERROR=ON          warnings are errors (CI sets it)
set -euo pipefail
cd "$(dirname "$0")/.."
args=(-DORBX_WERROR="${ORBX_WERROR:-OFF}")
if [ "${ORBX_SANITIZE:-OFF}" = ON ]; then
  build=build-sanitize
  args+=(-DORBX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORBX_BENCH=OFF)
elif [ -n "${ORBX_BUILD_TYPE:-}" ]; then
  build=build-$(echo "$ORBX_BUILD_TYPE" | tr '[:upper:]' '[:lower:]')
  args+=(-DCMAKE_BUILD_TYPE="$ORBX_BUILD_TYPE")
else
  build=build
fi
scripts/bootstrap.sh "$build" "${args[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j 2
