#!/usr/bin/env bash
# The Windows suite: cross-builds the 32-bit program and its test programs with
# mingw-w64 (cmake/mingw-i686.cmake) and runs every test under wine, the
# message boxes on a virtual X display (Xvfb).
#
#   scripts/windows_suite.sh [BUILD_FOLDER] [JOBS]
#
# Without the cross compiler or wine it says so in one line and succeeds, unless
# TORVAPEX_REQUIRE_WINDOWS=1 (CI), where that is a failure. WERROR=1 (CI) builds
# with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
jobs=${2:-6}
werror=OFF
[ "${WERROR:-0}" = 1 ] && werror=ON

missing=()
for tool in i686-w64-mingw32-g++-posix wine wineserver wineboot Xvfb xdotool; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
# Without wine32 a 32-bit program prints nothing and exits with 0.
dpkg -s wine32:i386 >/dev/null 2>&1 || dpkg -s wine32 >/dev/null 2>&1 \
  || missing+=("wine32:i386")
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("googletest")
# zlib for the target, linked statically: gzip input.
[ -f /usr/i686-w64-mingw32/lib/libz.a ] || missing+=("libz-mingw-w64-dev")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${TORVAPEX_REQUIRE_WINDOWS:-0}" = 1 ]; then
    echo "Windows suite: missing ${missing[*]} (bash scripts/install_deps.sh --windows installs them)" >&2
    exit 1
  fi
  echo "Windows suite skipped: missing ${missing[*]} (bash scripts/install_deps.sh --windows installs them)"
  exit 0
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTORVAPEX_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs"

export WINEPREFIX="$PWD/$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$display_file"
}
display_file=$(mktemp)
trap cleanup EXIT

# The display first: the wine server and every program it starts keep the one
# they were started with. Xvfb picks a free display number and writes it.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$display_file" \
  </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Windows suite: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"

# A wine server started from inside a captured pipe keeps that pipe open, and
# every later run pays for a server start: one persistent server, on /dev/null.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1
# Unmanaged windows: a closed message box costs no wait for the window manager.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  </dev/null >/dev/null 2>&1

cd "$build"
ctest --output-on-failure -j "$jobs"

# The zip a user unpacks (make package) carries both programs and the files
# they read beside them.
rm -f torvapex-*-windows-*.zip
cpack -G ZIP >/dev/null
python3 - torvapex-*-windows-*.zip <<'PYTHON'
import sys, zipfile
names = {name.split("/", 1)[-1] for name in zipfile.ZipFile(sys.argv[1]).namelist()}
wanted = {"torvapex.exe", "torvapex-screen.exe", "kelbrant.fa", "enzymes.tsv", "README.txt"}
if not wanted <= names:
    sys.exit("%s lacks %s" % (sys.argv[1], ", ".join(sorted(wanted - names))))
print("%s: %s" % (sys.argv[1], ", ".join(sorted(names))))
PYTHON
