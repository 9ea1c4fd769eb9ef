#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over every C++ source file of src/,
# tests/ and bench/, the headers they include with them; fails on any finding.
#
#   scripts/lint.sh [BUILD_FOLDER] [JOBS]
#
# The compile commands come from CMake configurations of its own under
# BUILD_FOLDER (default build-lint), nothing is built there: the Linux build
# with clang (tests and benchmark), the fuzz targets, and the 32-bit Windows
# build for the files that only it compiles (the Windows platform layer, the
# zlib inflater). Each file is checked with the first of these that compiles it;
# a file that none compiles is a failure. Without the mingw-w64 cross compiler
# the Windows-only files are left out, in one line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lint}
jobs=${2:-8}

if ! command -v clang-tidy >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "lint: clang-tidy and clang++ needed (bash scripts/install_deps.sh installs them)" >&2
  exit 1
fi

configure() {  # folder, then cmake options
  local folder=$1
  shift
  cmake -S . -B "$folder" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTORVAPEX_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=Debug "$@" >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log" >&2; exit 1; }
}
mkdir -p "$build"
databases=(linux fuzz)
configure "$build/linux" -DCMAKE_CXX_COMPILER=clang++ -DTORVAPEX_BUILD_BENCH=ON
configure "$build/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DTORVAPEX_BUILD_FUZZ=ON \
  -DTORVAPEX_BUILD_TESTS=OFF
windows_args=()
# The Windows files are checked as the cross compiler sees them: its target and
# its C++ library, which clang does not find by itself under Debian's 12-posix
# folder name.
if command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1; then
  configure "$build/windows" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake"
  databases+=(windows)
  cxx=$(i686-w64-mingw32-g++-posix -print-file-name=include)/c++
  windows_args=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-isystem"$cxx"
                --extra-arg=-isystem"$cxx/i686-w64-mingw32"
                --extra-arg=-isystem"$cxx/backward")
fi

# Each file to the first configuration that compiles it.
declare -A files_of
unbuilt=()
while IFS= read -r file; do
  found=
  for db in "${databases[@]}"; do
    if grep -qF "\"file\": \"$PWD/$file\"" "$build/$db/compile_commands.json"; then
      files_of[$db]+="$file"$'\n'
      found=1
      break
    fi
  done
  [ -n "$found" ] || unbuilt+=("$file")
done < <(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp')

status=0
if [ ${#unbuilt[@]} -gt 0 ]; then
  if [ -z "${windows_args[*]}" ]; then
    echo "lint: no mingw-w64 cross compiler, not checked: ${unbuilt[*]}"
  else
    echo "lint: compiled by no configuration, not checked: ${unbuilt[*]}" >&2
    status=1
  fi
fi

# One clang-tidy a file, JOBS at a time; a file's report goes whole into the
# log, and only when it has findings.
tidy_one() {  # database folder, file, then extra clang-tidy arguments
  local db=$1 file=$2 out
  shift 2
  if ! out=$(clang-tidy -p "$db" --quiet --header-filter="^$PWD/(src|tests|bench)/" \
      "$@" "$file" 2>&1); then
    printf '%s\n' "$out" | grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$'
    return 1
  fi
}
export -f tidy_one
log=$build/lint.log
: >"$log"
for db in "${databases[@]}"; do
  [ -n "${files_of[$db]:-}" ] || continue
  args=()
  [ "$db" = windows ] && args=("${windows_args[@]}")
  printf '%s' "${files_of[$db]}" |
    xargs -d '\n' -P "$jobs" -I{} bash -c 'tidy_one "$@"' _ "$build/$db" {} "${args[@]}" \
    >>"$log" || status=1
done
count=$(git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' | wc -l)
if [ -s "$log" ] || [ "$status" -ne 0 ]; then
  # Each finding once (a header's comes with every file that includes it).
  { grep -E '^/[^ :]+:[0-9]+:[0-9]+: (warning|error): ' "$log" || cat "$log"; } |
    sed "s|^$PWD/||; s/,-warnings-as-errors\]\$/]/" | sort -t: -k1,1 -k2,2n -k3 -u
  echo "lint: clang-tidy findings above, in full in $log (checks in .clang-tidy)" >&2
  exit 1
fi
echo "lint: clang-tidy clean on $count files"
