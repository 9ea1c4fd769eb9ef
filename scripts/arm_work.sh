#!/usr/bin/env bash
# Instructions per input byte of the digestion's byte work at the plain and
# NEON levels of the aarch64 build, counted under emulation: qemu-aarch64 runs
# torvapex_level_work (bench/level_work.cpp) one instruction a block
# (-singlestep) and logs every block it executes (-d exec,nochain), so that
# the log's lines are the instructions executed. Two runs over the same genome
# in memory, one pass and three, are subtracted: what is left is the work of
# two passes, without the start and the reading of the file.
#
#   scripts/arm_work.sh [ARM_BUILD] [GENOME]
#
# GENOME defaults to the sample (data/kelbrant.fa, 49 kB, 70 columns). Debian's
# qemu ships no instruction-counting plugin (libinsn.so); the log is qemu's own.
# The counts are the emulated processor's instructions, not its cycles: they
# say how much work each level does per byte, not how fast a real ARM
# processor runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm}
genome=${2:-data/kelbrant.fa}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target torvapex_level_work -j "$(nproc)" >/dev/null
program="$build/torvapex_level_work"
bytes=$(wc -c <"$genome")

# count LEVEL ROWS REPEATS: the instructions of one run.
count() {
  qemu-aarch64 -singlestep -d exec,nochain -D /dev/stderr \
    "$program" "$genome" "$1" "$2" "$3" 2>&1 >/dev/null | grep -c '^Trace'
}

printf '%-6s %-5s %14s %12s\n' level rows instructions per_byte
for rows in 2 8; do
  for level in Plain Neon; do
    one=$(count "$level" "$rows" 1)
    three=$(count "$level" "$rows" 3)
    awk -v level="$level" -v rows="$rows" -v work=$((three - one)) \
      -v bytes=$((2 * bytes)) \
      'BEGIN { printf "%-6s %-5s %14d %12.2f\n", level, rows, work, work / bytes }'
  done
done
