#!/usr/bin/env bash
# scripts/check_layers.sh on a small tree of its own: every include that keeps
# to the layers passes, and each one against them is printed with its line.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() {  # file, then its lines
  local file=$tree/src/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}
failed=0
expect() {  # what, expected status, expected output
  local what=$1 status=$2 expected=$3 output actual=0
  output=$(bash "$check" "$tree/src" 2>/dev/null) || actual=$?
  output=${output//"$tree/"/}
  if [ "$actual" != "$status" ] || [ "$output" != "$expected" ]; then
    echo "FAILED: $what: status $actual (expected $status), output:"
    echo "$output"
    echo "expected:"
    echo "$expected"
    failed=1
  fi
}

# Every allowed direction, a sub-folder, system and library headers, a
# commented-out include, and includes found beside the file (one in a digest
# sub-folder that has a layer's name).
put textio/a.h '#include <string>' '#include <sys/stat.h>' '#include "textio/b.h"'
put textio/b.h '#pragma once'
put digest/d.h '#include "textio/a.h"' '// #include "driver/p.h"'
put digest/search/e.cpp '#include "digest/d.h"' '#include "../d.h"' '#include "textio/a.h"'
put digest/f.cpp '#include "report/k.h"'
put digest/report/k.h '#pragma once'
put report/r.h '#include "digest/d.h"' '#include <textio/a.h>'
put driver/p.h '#include "report/r.h"' '#include "digest/d.h"' '#include "textio/a.h"'
put driver/main.cpp '#include "driver/p.h"' '#include "gtest/gtest.h"'
put screen/s.cpp '#include "report/r.h"' '#include "digest/d.h"' '#include "textio/a.h"'
expect "includes that keep to the layers" 0 \
  "check_layers: every include of src keeps to the layers"

# Each include against the layers, in its usual and unusual spellings.
put textio/c.cpp '#include "textio/a.h"' '#include "digest/d.h"'
put digest/search/h.cpp '#include "textio/a.h"' '#include "report/r.h"'
put digest/i.cpp '#include "../driver/p.h"'
put report/w.h '#include <driver/p.h>' '  #  include "screen/t.h"'
put driver/q.cpp '#include "screen/t.h"'
put screen/t.h '#include "driver/p.h"'
put tools/u.cpp '#include "textio/a.h"'
expect "includes against the layers" 1 "$(printf '%s\n' \
  'src/digest/i.cpp:1: digest may not include ../driver/p.h' \
  'src/digest/search/h.cpp:2: digest may not include report/r.h' \
  'src/driver/q.cpp:1: driver may not include screen/t.h' \
  'src/report/w.h:1: report may not include driver/p.h' \
  'src/report/w.h:2: report may not include screen/t.h' \
  'src/screen/t.h:1: screen may not include driver/p.h' \
  'src/textio/c.cpp:2: textio may not include digest/d.h' \
  'src/tools/u.cpp: in no layer (textio digest report driver screen)')"

[ "$failed" = 0 ] && echo "check_layers_test: passed"
exit "$failed"
