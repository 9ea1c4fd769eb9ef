#!/usr/bin/env bash
# A long run of one fuzz target on several cores, for the figures in the README
# (run_fuzz.sh is the short run of every target that CI makes):
#
#   tests/fuzz/run_long_fuzz.sh TARGET WORKERS SECONDS [build folder]
#
# Needs the fuzz build (run_fuzz.sh, or `make fuzz`, makes it in build-fuzz).
# WORKERS libFuzzer processes share one corpus in <build>/long/TARGET/corpus,
# each for SECONDS; a finding lands in <build>/long/TARGET/findings/ (copy it to
# tests/fuzz/corpus/TARGET/ to keep it). Prints the executions of all workers.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=$1 workers=$2 seconds=$3 build=${4:-build-fuzz}
binary=$PWD/$build/tests/fuzz/fuzz_$target
dir=$build/long/$target
mkdir -p "$dir/corpus" "$dir/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
( cd "$dir" && "$binary" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix=findings/ corpus \
    "$OLDPWD/tests/fuzz/corpus/$target" > run.log 2>&1 ) || status=$?
total=0
for log in "$dir"/fuzz-*.log; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  total=$((total + ${runs:-0}))
done
echo "fuzz_$target: $total executions by $workers workers in ${seconds}s on" \
  "$(nproc) cores; findings: $(ls "$dir/findings" | wc -l)"
exit "$status"
