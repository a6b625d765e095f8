#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan + UBSan) in build-fuzz/ and runs each over
# its seeds once: fuzz/corpus/TARGET/ and the shipped files the target reads. That is a
# regression check, the same every run. ORBX_FUZZ_SECONDS=N then searches N seconds per target,
# keeping what it finds in build-fuzz/corpus/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
ORBX_PACKAGES=fuzz ORBX_TARGETS=orbx_fuzzers scripts/bootstrap.sh "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORBX_FUZZ=ON -DORBX_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug -DORBX_BENCH=OFF -DBUILD_TESTING=OFF

# The shipped files a target reads are seeds too.
shipped_seeds() {
  case $1 in
    language_fuzz) echo data/English.lng ;;
    rtf_fuzz) printf '%s\n' data/*.rtf ;;
    scenario_fuzz) echo data/default-scenario.json ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for fuzzer in "$build"/fuzz/*_fuzz; do
  name=$(basename "$fuzzer")
  mapfile -t seeds < <(shipped_seeds "$name"; find "fuzz/corpus/$name" -type f 2>/dev/null | sort)
  if ((${#seeds[@]} == 0)); then
    echo "$name: no seeds (fuzz/corpus/$name/)" >&2
    status=1
    continue
  fi
  # Each seed runs once; a minute is far more than they need.
  if timeout 60 "$fuzzer" "${seeds[@]}" >"$build/$name.log" 2>&1; then
    echo "$name: ${#seeds[@]} seeds passed"
  else
    echo "$name: FAILED on its seeds (log below)" >&2
    tail -40 "$build/$name.log" >&2
    status=1
  fi
  if [ -n "${ORBX_FUZZ_SECONDS:-}" ]; then
    rm -rf "$build/seeds/$name"
    mkdir -p "$build/corpus/$name" "$build/seeds/$name"
    cp "${seeds[@]}" "$build/seeds/$name/"
    "$fuzzer" -max_total_time="$ORBX_FUZZ_SECONDS" "$build/corpus/$name" "$build/seeds/$name" \
      >"$build/$name.search.log" 2>&1 || { echo "$name: the search found a fault (see $build/$name.search.log)" >&2; status=1; }
  fi
done
exit "$status"
