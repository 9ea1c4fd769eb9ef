#!/usr/bin/env bash
# Installs from Debian whatever the build and the tests need and this machine
# lacks; `make test` and CI both call it. Packages already present are left as
# they are, so a second call costs a second.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# Build and test tools; clang and its runtime (libFuzzer) for the fuzz targets.
packages=(cmake g++ libgtest-dev libbenchmark-dev python3 clang libclang-rt-14-dev)
# make lint: the format check and clang-tidy (scripts/lint.sh).
packages+=(clang-format clang-tidy)
# tools/torvapex-plot draws a report.
packages+=(python3-matplotlib)
# torvapex-screen: its options (CLI11) and JSON (nlohmann-json), header-only, for
# the Windows build too; Snakemake runs its workflow (workflow/) in its test.
packages+=(libcli11-dev nlohmann-json3-dev snakemake)
# The gzip decoders (ISA-L, and zlib, which the tests also compress with);
# bgzip (tabix), igzip (isal) and pigz for the benchmark's compressed genomes.
packages+=(pkg-config libisal-dev zlib1g-dev tabix isal pigz)
# seqkit: the site search of a tool a user might pick instead (bench/run_bench.sh).
packages+=(seqkit)

# The Windows build and its suite under wine (scripts/windows_suite.sh), only
# with --windows (CI): the mingw-w64 cross compilers of the posix thread model,
# GoogleTest's sources, zlib for the target (gzip input), wine for 32- and
# 64-bit programs, and a virtual X display with xdotool for the message boxes.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix googletest
                  libz-mingw-w64-dev wine wine32:i386 wine64 xvfb xauth xdotool)
# The ARM build and its suite under emulation (scripts/arm_suite.sh), only with
# --arm (CI): the aarch64 cross compiler, qemu's user-mode emulator, zlib for
# the target from dpkg's arm64 architecture (libz.a; Debian's arm64 ISA-L has
# no static library), and GoogleTest's sources.
arm_packages=(g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64 googletest)
for option in "$@"; do
  case "$option" in
    --windows) packages+=("${windows_packages[@]}") ;;
    --arm) packages+=("${arm_packages[@]}") ;;
    *) echo "install_deps: unknown option $option (--windows, --arm)" >&2; exit 2 ;;
  esac
done

need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "install_deps: missing ${need[*]}; run this script as root" >&2
    exit 1
  fi
else
  SUDO=
fi
# wine32 is a package of the i386 architecture.
if [[ " ${need[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
# zlib1g-dev:arm64 is a package of the arm64 architecture.
if [[ " ${need[*]} " == *":arm64 "* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
