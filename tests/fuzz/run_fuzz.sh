#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for a
# bounded time from its seed corpus; fails on the first finding.
#
#   tests/fuzz/run_fuzz.sh [build folder] [seconds per target]
#
# Defaults: build-fuzz and 15 seconds (FUZZ_SECONDS overrides). New inputs go to
# <build>/corpus/<target>, a finding to <build>/findings/<target>-crash-...; keep a
# finding as a regression case by copying it into tests/fuzz/corpus/<target>/.
# WERROR=1 (CI) builds with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
seconds=${2:-${FUZZ_SECONDS:-15}}
jobs=$(nproc 2>/dev/null || echo 2)
werror=OFF
[ "${WERROR:-0}" = 1 ] && werror=ON
targets=(text_to_number entry_filters line_reader digestion compressed_reader screen)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTORVAPEX_BUILD_FUZZ=ON -DTORVAPEX_BUILD_TESTS=OFF \
  -DTORVAPEX_WERROR="$werror"
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/findings"
summary=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz-$target.log"
  echo "== fuzz_$target for ${seconds}s"
  # The first folder receives the new inputs; the seed corpus is only read.
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" \
      "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target: FINDING (input in $build/findings/, log in $log)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("fuzz_$target: ${runs:-?} executions in ${seconds}s, no finding")
done
printf '%s\n' "${summary[@]}"
