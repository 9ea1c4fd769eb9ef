#!/usr/bin/env bash
# The ARM suite: cross-builds the aarch64 programs and their test programs with
# g++-aarch64-linux-gnu (cmake/aarch64-linux.cmake, linked statically) and runs
# every test under qemu-aarch64: the GoogleTest programs through CTest's
# emulator (each level the processor has forced in turn where a test forces
# levels: plain and NEON), the end-to-end tests with the programs under the
# emulator (TORVAPEX_RUNNER), then the comparison of the reports with the x86
# build's (scripts/arm_reports.sh).
#
#   scripts/arm_suite.sh [BUILD_FOLDER] [JOBS] [X86_BUILD_FOLDER]
#
# Without the cross compiler, qemu or the target's zlib it says so in one line
# and succeeds, unless TORVAPEX_REQUIRE_ARM=1 (CI), where that is a failure.
# WERROR=1 (CI) builds with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-arm}
jobs=${2:-6}
x86=${3:-build}
werror=OFF
[ "${WERROR:-0}" = 1 ] && werror=ON

missing=()
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("googletest")
[ -f /usr/lib/aarch64-linux-gnu/libz.a ] || missing+=("zlib1g-dev:arm64")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${TORVAPEX_REQUIRE_ARM:-0}" = 1 ]; then
    echo "ARM suite: missing ${missing[*]} (bash scripts/install_deps.sh --arm installs them)" >&2
    exit 1
  fi
  echo "ARM suite skipped: missing ${missing[*]} (bash scripts/install_deps.sh --arm installs them)"
  exit 0
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTORVAPEX_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs"

# Left out under emulation, by name, each for its reason (the x86 suite runs
# them all). LargeRecord's records of 4 GB and more stay in: they take half a
# minute under qemu.
skipped=(
  # SIGKILL at a hundred moments, timed against the native program's speed.
  '^e2e_kill$'
  # 2.1 GB digested for more than 2^31 fragments in one bin: over an hour.
  '^e2e_large_counts$'
  # the full fault sweeps: the whole session thousands of times, every
  # platform call and every allocation failing in turn (four minutes of the
  # emulator's time, in code without a level of its own).
  '^Calls/PlatformFaultSweep\.'
  '^Allocations/AllocationSweep\.'
  # Snakemake starts the screen itself, without the emulator.
  '^screen_workflow$'
)
exclude=$(IFS='|'; echo "${skipped[*]}")
echo "ARM suite: left out under emulation: ${skipped[*]}"

(cd "$build" && ctest --output-on-failure -j "$jobs" -E "$exclude")
bash scripts/arm_reports.sh "$build" "$x86"
