#!/usr/bin/env bash
# The ARM build's reports against the x86 build's, byte for byte: the main
# program on the sample (its defaults), on the first 100 MB of the benchmark
# genome cut at a record boundary with two and with eight enzymes, and on a
# gzip copy of that prefix; the pair screen's table (and its reports) on the
# sample and the prefix. The aarch64 programs run under qemu-aarch64.
#
#   scripts/arm_reports.sh [ARM_BUILD] [X86_BUILD]
#
# Builds what it lacks: both programs of each build, and the benchmark genome
# (bench/make_genomes.sh) where bench/genomes/klebsiella-1g.fa is not there.
# Exits 1 at the first difference, naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
arm=${1:-build-arm}
x86=${2:-build}
prefix_bytes=100000000
# shellcheck source=bench/drive.sh
source bench/drive.sh

for build in "$x86" "$arm"; do
  [ -x "$build/torvapex" ] && [ -x "$build/torvapex-screen" ] && continue
  if [ "$build" = "$arm" ]; then
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target torvapex torvapex-screen
done
[ -f bench/genomes/klebsiella-1g.fa ] || bash bench/make_genomes.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/torvapex-arm-reports.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/x86" "$work/arm" "$work/genomes"
cp "$x86/torvapex" "$x86/torvapex-screen" "$work/x86/"
cp "$arm/torvapex" "$arm/torvapex-screen" "$work/arm/"
cp data/kelbrant.fa "$work/x86/"
cp data/kelbrant.fa "$work/arm/"
cp data/kelbrant.fa "$work/genomes/"

# The prefix: the first 100 MB, back to the start of the record that they cut.
python3 - "$repo/bench/genomes/klebsiella-1g.fa" "$work/genomes/prefix.fa" \
  "$prefix_bytes" <<'EOF'
import sys
source, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(source, "rb") as f:
    data = f.read(size + 1)
if len(data) > size:
    data = data[: data.rfind(b"\n>", 0, size) + 1]
with open(target, "wb") as f:
    f.write(data)
EOF
gzip -1 -c "$work/genomes/prefix.fa" >"$work/genomes/prefix.fa.gz"

# run SIDE: the program of SIDE (x86 or arm) in its folder, its answers on
# standard input.
run() {
  local runner=()
  [ "$1" = arm ] && runner=(qemu-aarch64)
  (cd "$work/$1" && "${runner[@]}" ./torvapex >/dev/null 2>"$work/$1/err")
}

same() {
  if [[ "$1" == *.csv ]] && [ "$(wc -l <"$work/x86/$1")" != 7 ]; then
    echo "ARM reports: the x86 build wrote no seven-line report $1" >&2
    exit 1
  fi
  if ! cmp -s "$work/x86/$1" "$work/arm/$1"; then
    echo "ARM reports: $1 differs from the x86 build's:" >&2
    diff "$work/x86/$1" "$work/arm/$1" | head -20 >&2
    exit 1
  fi
  echo "ARM reports: $1 identical"
}

for side in x86 arm; do
  # The sample with the defaults: y at the review screen.
  printf 'y\n\n\n' | run "$side"
  mv "$work/$side/kelbrant-digested.csv" "$work/$side/sample.csv"
  for rows in 2 8; do
    program_answers "$work/genomes" prefix.fa "prefix-$rows.csv" "$rows" | run "$side"
    program_answers "$work/genomes" prefix.fa.gz "gzip-$rows.csv" "$rows" | run "$side"
    mv "$work/genomes/prefix-$rows.csv" "$work/genomes/gzip-$rows.csv" "$work/$side/"
  done
  runner=()
  [ "$side" = arm ] && runner=(qemu-aarch64)
  "${runner[@]}" "$work/$side/torvapex-screen" -q -o "$work/$side/screen-sample.tsv" \
    "$work/genomes/kelbrant.fa"
  "${runner[@]}" "$work/$side/torvapex-screen" -q --method table \
    --enzymes NlaIII,MluCI,EcoRI,MseI -o "$work/$side/screen-table.tsv" \
    --reports "$work/$side/screen-reports" "$work/genomes/prefix.fa"
  "${runner[@]}" "$work/$side/torvapex-screen" -q -o "$work/$side/screen-tube.tsv" \
    "$work/genomes/prefix.fa.gz"
  # The weighted columns (sums in long double).
  "${runner[@]}" "$work/$side/torvapex-screen" -q --size-model normal:350,30 \
    --read-pairs 1000000 --enzymes NlaIII,MluCI,EcoRI,MseI,TaqI \
    -o "$work/$side/screen-weighted.tsv" "$work/genomes/prefix.fa"
done

for name in sample.csv prefix-2.csv prefix-8.csv gzip-2.csv gzip-8.csv \
  screen-sample.tsv screen-table.tsv screen-tube.tsv screen-weighted.tsv; do
  same "$name"
done
for report in "$work/x86/screen-reports"/*; do
  same "screen-reports/${report##*/}"
done
