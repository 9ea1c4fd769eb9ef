#!/usr/bin/env bash
# Fails on an #include from a lower layer of src/ to a higher one, and prints
# each such line. The layers, lowest first:
#
#   textio <- digest <- report <- driver
#                               <- screen
#
# A file may include its own layer and the ones below it; driver and screen are
# both the top, and neither includes the other. A folder's sub-folders belong to
# it (src/digest/search/ is digest). A file in a folder of src/ that is no
# layer fails too, so that a new folder gets its place here.
#
#   scripts/check_layers.sh [SOURCE_ROOT]    (default src)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-src}
root=${root%/}

layers=(textio digest report driver screen)
declare -A rank=([textio]=0 [digest]=1 [report]=2 [driver]=3 [screen]=3)

# The layer of a path relative to the root: its first folder.
layer_of() {
  case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

offences=0
offend() {
  echo "$1"
  offences=$((offences + 1))
}

while IFS= read -r -d '' file; do
  relative=${file#"$root"/}
  own=$(layer_of "$relative")
  if [ -z "$own" ] || [ -z "${rank[$own]+set}" ]; then
    offend "$file: in no layer (${layers[*]})"
    continue
  fi
  # number:#include "path" or <path>
  while IFS= read -r hit; do
    line=${hit%%:*}
    text=${hit#*:}
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] \
      || continue
    quote=${BASH_REMATCH[1]}
    path=${BASH_REMATCH[2]}
    # A quoted include is looked for beside the including file first.
    here=${file%/*}
    if [ "$quote" = '"' ] && [ -e "$here/$path" ]; then
      target=$(realpath -ms --relative-to="$root" "$here/$path")
    else
      target=$(realpath -ms --relative-to=/ "/$path")
    fi
    other=$(layer_of "$target")
    # The system's and the libraries' headers, and paths outside the root.
    [ -n "$other" ] && [ -n "${rank[$other]+set}" ] || continue
    # Same rank, other folder: driver and screen.
    if [ "$other" != "$own" ] && ((rank[$other] >= rank[$own])); then
      offend "$file:$line: $own may not include $path"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
           -o -name '*.cc' -o -name '*.inc' \) -print0 | sort -z)

if [ "$offences" -gt 0 ]; then
  echo "check_layers: $offences include(s) against the layers (textio <- digest <- report <- driver, screen)" >&2
  exit 1
fi
echo "check_layers: every include of $root keeps to the layers"
