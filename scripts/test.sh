#!/usr/bin/env bash
# Builds the suite and runs every test, then prints how long each phase took and the ten slowest
# tests.
#   (default)               Release, as packagers build it, in build/
#   ORBX_BUILD_TYPE=Debug   another build type, in build-debug/
#   ORBX_SANITIZE=ON        ASan + UBSan (Debug) in build-sanitize/, all but the package tests
#   ORBX_WERROR=ON          warnings are errors (CI sets it)
#   ORBX_CTEST_ARGS="..."   more arguments for ctest (e.g. "-L unit")
set -euo pipefail
cd "$(dirname "$0")/.."
args=(-DORBX_WERROR="${ORBX_WERROR:-OFF}" -DBUILD_TESTING=ON)
ctest_args=()
if [ "${ORBX_SANITIZE:-OFF}" = ON ]; then
  build=build-sanitize
  args+=(-DORBX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DORBX_BENCH=OFF)
  ctest_args+=(-LE package)  # the package is a Release artefact, tested there
else
  type=${ORBX_BUILD_TYPE:-Release}
  build=build
  [ "$type" = Release ] || build=build-$(echo "$type" | tr '[:upper:]' '[:lower:]')
  args+=(-DCMAKE_BUILD_TYPE="$type" -DORBX_BENCH=ON)
fi

started=$SECONDS
scripts/bootstrap.sh "$build" "${args[@]}"
built=$SECONDS

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log=$build/Testing/ctest-output.txt
mkdir -p "$build/Testing"
status=0
# shellcheck disable=SC2086  # ORBX_CTEST_ARGS is a list of words
ctest --test-dir "$build" --output-on-failure -j "${ORBX_TEST_JOBS:-2}" "${ctest_args[@]}" \
      ${ORBX_CTEST_ARGS:-} | tee "$log" || status=$?
tested=$SECONDS

echo
echo "Build (with set-up): $((built - started)) s; tests: $((tested - built)) s ($build)"
echo "The ten slowest tests:"
# awk reads all it is given: a reader that stops early would end the pipeline with SIGPIPE.
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" |
  sort -rn | awk 'NR <= 10 { printf "  %7.2f s  %s\n", $1, $2 }'
exit "$status"
