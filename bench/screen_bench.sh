#!/usr/bin/env bash
# torvapex-screen's benchmark: the twenty benchmark enzymes (190 pairs) over the
# 80-column 1 GB genome with each method at every thread count from 1 to the
# processors (the speed-up against one thread beside each), the first fifty
# enzymes (1,225 pairs), the gzip -6 copy against the plain file, the one-line
# genome, and one run of the main program with two enzymes, times 190, against
# the screen's one thread. The gzip copy is measured run by run in pairs with
# the plain file, and the most threads once more in pairs with one thread.
# Wall seconds are medians of RUNS runs, peak memory the largest of them; the
# load average is printed before and after, since the machine may be shared.
#
#   bench/screen_bench.sh [BUILD_FOLDER] [RUNS]
#
# Needs the genomes of bench/make_genomes.sh (make bench makes them); the gzip
# copy is made once in BUILD_FOLDER/screen-bench/.
set -euo pipefail
# Decimal points, whatever the caller's locale (EPOCHREALTIME, printf, sort -g).
export LC_ALL=C
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
screen="$build/torvapex-screen"
genomes=bench/genomes
plain="$genomes/klebsiella-1g.fa"
oneline="$genomes/klebsiella-1g-oneline.fa"
[ -x "$screen" ] || { echo "screen_bench: build $screen first (make build)" >&2; exit 1; }
[ -f "$plain" ] || { echo "screen_bench: $plain missing (bash bench/make_genomes.sh)" >&2; exit 1; }
mkdir -p "$build/screen-bench"
packed="$build/screen-bench/klebsiella-1g.fa.gz"
if [ ! -f "$packed" ]; then
  gzip -6 -c "$plain" > "$packed.tmp" && mv "$packed.tmp" "$packed"
fi
cpus=$(nproc)
most=$((cpus < 15 ? cpus : 15))
fifty=$(awk 'NR > 1 && NR <= 51 { printf "%s%s", sep, $1; sep = "," }' data/enzymes.tsv)
cat "$plain" "$oneline" "$packed" > /dev/null  # the page cache warm

# The median of numbers, one a line; of an even count, the mean of the middle
# two (the lower of them would favour whichever side a ratio puts on top).
median() {
  sort -g | awk '{ a[NR] = $1 } END { print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# run ARGS...: one screen run; its wall seconds (to the millisecond, where
# time's own are to the hundredth) in $seconds and its peak KB in $peak.
seconds=0
peak=0
run() {
  local start=$EPOCHREALTIME
  peak=$( { /usr/bin/time -f '%M' "$screen" "$@" -q -o /dev/null; } 2>&1 | tail -n 1)
  seconds=$(echo "$EPOCHREALTIME - $start" | bc -l)
}

# measure LABEL ARGS...: one table row, the median wall seconds and the largest
# peak memory of RUNS runs; the median is left in $last.
last=0
measure() {
  local label=$1; shift
  local times=() memory=0
  for _ in $(seq "$runs"); do
    run "$@"
    times+=("$seconds")
    memory=$(( peak > memory ? peak : memory ))
  done
  last=$(printf '%s\n' "${times[@]}" | median)
  printf '| %s | %.3f | %.1f |' "$label" "$last" "$(echo "$memory / 1024" | bc -l)"
}

# pair_runs FIRST SECOND: RUNS runs of each of two commands (the names of two
# arrays of arguments), paired: each run of SECOND next to one of FIRST, the
# two in turn (FIRST before, then after), so that a machine that slows or
# speeds up weighs on both alike. Leaves SECOND's times in $pairedTimes, its
# largest peak KB in $pairedPeak and the median of SECOND over FIRST in
# $pairedRatio.
pairedTimes=()
pairedPeak=0
pairedRatio=0
pair_runs() {
  local -n firstArgs=$1 secondArgs=$2
  local ratios=() round firstRun secondRun
  pairedTimes=()
  pairedPeak=0
  for round in $(seq "$runs"); do
    (( round % 2 )) && { run "${firstArgs[@]}"; firstRun=$seconds; }
    run "${secondArgs[@]}"
    pairedTimes+=("$seconds")
    pairedPeak=$(( peak > pairedPeak ? peak : pairedPeak ))
    secondRun=$seconds
    (( round % 2 )) || { run "${firstArgs[@]}"; firstRun=$seconds; }
    ratios+=("$(echo "$secondRun / $firstRun" | bc -l)")
  done
  pairedRatio=$(printf '%s\n' "${ratios[@]}" | median)
}

# paired_row LABEL: the row of the last pair_runs, its median seconds and peak.
paired_row() {
  printf '| %s | %.3f | %.1f |' "$1" "$(printf '%s\n' "${pairedTimes[@]}" | median)" \
    "$(echo "$pairedPeak / 1024" | bc -l)"
}

# verdict SPEEDUP K: a speed-up against one thread and whether it is at least
# 0.55 times the thread count.
verdict() {
  local atLeast
  atLeast=$(echo "$1 >= 0.55 * $2" | bc -l)
  printf ' %.2fx (%s 0.55 x %d) |\n' "$1" \
    "$([ "$atLeast" = 1 ] && echo "at least" || echo "BELOW")" "$2"
}

echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| run | seconds (median of $runs) | peak MB | against -j 1 |"
echo "|---|---|---|---|"
for method in tube table; do
  one=0
  for k in $(seq 1 "$most"); do
    measure "$method, 190 pairs, -j $k" "$plain" --method "$method" -j "$k"
    [ "$k" = 1 ] && one=$last
    verdict "$(echo "$one / $last" | bc -l)" "$k"
  done
  # The most threads again, each run paired with one on one thread: the
  # sweep's one-thread median is minutes older than its last rows.
  # shellcheck disable=SC2034 # both passed to pair_runs by name
  single=("$plain" --method "$method" -j 1) all=("$plain" --method "$method" -j "$most")
  pair_runs single all
  paired_row "$method, 190 pairs, -j $most, paired with -j 1"
  verdict "$(echo "1 / $pairedRatio" | bc -l)" "$most"
  measure "$method, 1,225 pairs (50 enzymes), -j $most" "$plain" --method "$method" \
    --enzymes "$fifty" -j "$most"
  echo " |"
  # shellcheck disable=SC2034 # both passed to pair_runs by name
  flat=("$plain" --method "$method" -j "$most") packedArgs=("$packed" --method "$method" -j "$most")
  pair_runs flat packedArgs
  paired_row "$method, gzip -6 copy, -j $most"
  printf ' %.2fx the plain file (median of %d pairs) |\n' "$pairedRatio" "$runs"
  measure "$method, one line per record, -j $most" "$oneline" --method "$method" -j "$most"
  echo " |"
  eval "one_$method=$one"
done
# What the gzip copy cannot go below: reading and decoding it with next to no
# engine work (two rare sites).
measure "reading only (NotI, SalI), gzip -6 copy, -j 4" "$packed" --enzymes NotI,SalI -j 4
echo " |"
measure "reading only (NotI, SalI), plain file, -j 4" "$plain" --enzymes NotI,SalI -j 4
echo " |"

# One main-program run with its two default enzymes on the same genome, driven
# through its dialogue as bench/run_bench.sh drives it; 190 of them against
# the screen's one thread.
main="$build/torvapex"
if [ -x "$main" ]; then
  # shellcheck source=bench/drive.sh
  source bench/drive.sh
  work=$(mktemp -d "${TMPDIR:-/tmp}/screen-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cp "$main" "$work/torvapex"
  # The genome by a link in the run's own folder, where the report goes too.
  ln -s "$(cd "$(dirname "$plain")" && pwd)/$(basename "$plain")" "$work/genome.fa"
  program_answers "$work" genome.fa report.csv > "$work/answers"
  mainTimes=()
  for _ in $(seq "$runs"); do
    line=$( { /usr/bin/time -f '%e' "$work/torvapex" < "$work/answers" > /dev/null; } 2>&1 | tail -n 1)
    mainTimes+=("$line")
  done
  mainSeconds=$(printf '%s\n' "${mainTimes[@]}" | median)
  echo
  echo "| main program, 2 enzymes, one run | 190 runs | screen -j 1 tube | table |"
  echo "|---|---|---|---|"
  # shellcheck disable=SC2154 # set by eval above
  printf '| %s s | %.1f s | %.3f s (%.1fx faster) | %.3f s (%.1fx faster) |\n' "$mainSeconds" \
    "$(echo "$mainSeconds * 190" | bc -l)" \
    "$one_tube" "$(echo "$mainSeconds * 190 / $one_tube" | bc -l)" \
    "$one_table" "$(echo "$mainSeconds * 190 / $one_table" | bc -l)"
fi
echo
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
