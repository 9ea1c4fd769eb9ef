#!/usr/bin/env bash
# torvapex-screen's benchmark: the twenty benchmark enzymes (190 pairs) over the
# 80-column 1 GB genome with each method at 1 thread and at every processor,
# the first fifty enzymes (1,225 pairs), the gzip -6 copy and the one-line
# genome; wall seconds (median of RUNS) and peak memory of each.
#
#   bench/screen_bench.sh [BUILD_FOLDER] [RUNS]
#
# Needs the genomes of bench/make_genomes.sh (make bench makes them); the gzip
# copy is made once in BUILD_FOLDER/screen-bench/.
set -euo pipefail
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
fifty=$(awk 'NR > 1 && NR <= 51 { printf "%s%s", sep, $1; sep = "," }' data/enzymes.tsv)
cat "$plain" "$oneline" "$packed" > /dev/null  # the page cache warm

# One figure: the median wall seconds and the largest peak memory of RUNS runs.
measure() {
  local label=$1; shift
  local times=() memory=0 line
  for _ in $(seq "$runs"); do
    line=$( { /usr/bin/time -f '%e %M' "$screen" "$@" -q -o /dev/null; } 2>&1 | tail -n 1)
    times+=("${line% *}")
    memory=$(( ${line#* } > memory ? ${line#* } : memory ))
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  printf '| %s | %s | %.1f |\n' "$label" "$median" "$(echo "$memory / 1024" | bc -l)"
}

echo "| run | seconds (median of $runs) | peak MB |"
echo "|---|---|---|"
for method in tube table; do
  measure "$method, 190 pairs, -j 1" "$plain" --method "$method" -j 1
  for k in 2 4 8; do
    [ "$k" -lt "$cpus" ] && measure "$method, 190 pairs, -j $k" "$plain" --method "$method" -j "$k"
  done
  measure "$method, 190 pairs, -j $cpus" "$plain" --method "$method" -j "$cpus"
  measure "$method, 1,225 pairs (50 enzymes), -j $cpus" "$plain" --method "$method" --enzymes "$fifty" -j "$cpus"
  measure "$method, gzip -6 copy, -j $cpus" "$packed" --method "$method" -j "$cpus"
  measure "$method, one line per record, -j $cpus" "$oneline" --method "$method" -j "$cpus"
done
