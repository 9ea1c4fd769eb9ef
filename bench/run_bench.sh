#!/usr/bin/env bash
# Times the program on the benchmark genomes next to `wc -l` and the yardstick's
# `specfast` scan, in the same run on the same warm file.
#
#   bash bench/run_bench.sh [--quick] [BUILD_DIR]     (BUILD_DIR defaults to build)
#
# Makes the genomes (bench/make_genomes.sh), builds the yardstick from
# ../shared/bench/limit.cpp (relative to the repository root) into BUILD_DIR/limit
# with -O3 -march=native, and for each of the three genome files (80-column lines,
# one line per record, 60-column lines):
#   - warms the page cache (cat FILE > /dev/null), and says so after the runs
#     when part of the file is no longer in it (fincore);
#   - runs, BENCH_RUNS times (default 5), in turn: `wc -l FILE`, `limit specfast
#     FILE`, and BUILD_DIR/torvapex driven through its dialogue by piped answers, the
#     way a user would script it (it reads the genome in place and writes
#     bench-report.csv beside it);
#   - on the 80-column file also the program with eight enzyme rows (the two
#     defaults, then EcoRI GAATTC 1, BamHI GGATCC 1, MspI CCGG 1, MseI TTAA 1,
#     MboI GATC 0, PstI CTGCAG 5), "torvapex 8 rows";
#   - prints the best time of each tool, its throughput (file bytes / seconds / 1e6),
#     its time relative to specfast, its peak resident memory (`/usr/bin/time -v`),
#     and the fragment totals of the program's report and of the yardstick; for
#     eight rows, also its time relative to the two default rows.
# Then the same for two compressed copies of the 80-column genome, made beside it
# when missing (outside git): FILE.gz by `gzip -6` and FILE.bgz by `bgzip` (BGZF,
# Debian's tabix), each timed against `igzip -dc FILE | wc -l` (Debian's isal) and
# `pigz -dc FILE | wc -l`; MB/s counts the text the file holds, and the ratio column
# is the time relative to the igzip pipe.
# --quick uses a 10 MB genome made from data/kelbrant.fa (no download), for a smoke
# test in seconds.
#
# A missing yardstick or program skips its column with a note. Timings never make the
# script fail; it exits 1 only when the genomes cannot be made or the program does not
# finish its run (a non-zero exit, a failure dialog, or no seven-line report).

set -uo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO_ROOT
readonly GENOME_DIR="${REPO_ROOT}/bench/genomes"
readonly LIMIT_SOURCE="${REPO_ROOT}/../shared/bench/limit.cpp"
readonly REPORT_NAME="bench-report.csv"
readonly RUNS="${BENCH_RUNS:-5}"
# Only a guard against a program that never ends (seconds per run), not a limit on
# its speed.
readonly TIMEOUT="${BENCH_TIMEOUT:-3600}"

quick=0
build_arg=""
for arg in "$@"; do
  case "${arg}" in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,33p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "run_bench.sh: unknown option '${arg}'" >&2
      exit 2
      ;;
    *) build_arg="${arg}" ;;
  esac
done
build_arg="${build_arg:-build}"
mkdir -p "${build_arg}"
BUILD_DIR="$(cd "${build_arg}" && pwd)"
readonly BUILD_DIR

# --- genomes -------------------------------------------------------------------
if ((quick)); then
  bash "${REPO_ROOT}/bench/make_genomes.sh" --quick || exit 1
  genomes=("${GENOME_DIR}/quick.fa" "${GENOME_DIR}/quick-oneline.fa"
    "${GENOME_DIR}/quick-60.fa")
else
  bash "${REPO_ROOT}/bench/make_genomes.sh" || exit 1
  genomes=("${GENOME_DIR}/klebsiella-1g.fa" "${GENOME_DIR}/klebsiella-1g-oneline.fa"
    "${GENOME_DIR}/klebsiella-1g-60.fa")
fi
# The file that is also digested with eight enzyme rows.
readonly EIGHT_ROWS_GENOME="${genomes[0]}"

notes=()

# --- compressed copies of the 80-column genome ---------------------------------------
plain_genome="${genomes[0]}"
# make_copy SUFFIX COMMAND...: FILE.SUFFIX from COMMAND's output on FILE, unless it
# is there and newer than FILE.
make_copy() {
  local suffix="$1"
  shift
  local copy="${plain_genome}.${suffix}"
  if [[ ! -s "${copy}" || "${plain_genome}" -nt "${copy}" ]]; then
    echo "Making ${copy} ($*)"
    if ! "$@" <"${plain_genome}" >"${copy}.tmp"; then
      rm -f "${copy}.tmp"
      notes+=("${copy##*/} not made: '$*' failed")
      return
    fi
    mv "${copy}.tmp" "${copy}"
  fi
  genomes+=("${copy}")
}
if command -v gzip >/dev/null 2>&1; then
  make_copy gz gzip -6 -c
else
  notes+=("gzip genome skipped: no gzip")
fi
if command -v bgzip >/dev/null 2>&1; then
  make_copy bgz bgzip -c -@ 4
else
  notes+=("BGZF genome skipped: no bgzip (Debian package tabix)")
fi
for decompressor in igzip pigz; do
  command -v "${decompressor}" >/dev/null 2>&1 ||
    notes+=("'${decompressor} -dc | wc -l' skipped: no ${decompressor}")
done

work="$(mktemp -d "${TMPDIR:-/tmp}/torvapex-bench.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

# --- the yardstick ---------------------------------------------------------------
limit="${BUILD_DIR}/limit"
if [[ ! -f "${LIMIT_SOURCE}" ]]; then
  limit=""
  notes+=("specfast skipped: the yardstick source ../shared/bench/limit.cpp is missing")
elif [[ ! -x "${limit}" || "${LIMIT_SOURCE}" -nt "${limit}" ]]; then
  if ! g++ -O3 -march=native -o "${limit}" "${LIMIT_SOURCE}" 2>"${work}/limit.log"; then
    limit=""
    notes+=("specfast skipped: the yardstick does not compile ($(head -n 1 "${work}/limit.log"))")
  fi
fi

# --- the program -----------------------------------------------------------------
program="${BUILD_DIR}/torvapex"
if [[ ! -x "${program}" ]]; then
  program=""
  notes+=("torvapex skipped: ${BUILD_DIR}/torvapex is not built (run 'make build' first)")
fi
# The working directory is typed as a text entry: at most 255 characters, and a
# comma, a leading double quote or a control character would change what is taken.
if [[ -n "${program}" ]] &&
  { ((${#GENOME_DIR} > 250)) || [[ "${GENOME_DIR}" == *,* || "${GENOME_DIR}" == \"* ||
    "${GENOME_DIR}" == *[[:cntrl:]]* ]]; }; then
  program=""
  notes+=("torvapex skipped: the genome folder's path cannot be typed as an answer: ${GENOME_DIR}")
fi

have_time_v=0
if /usr/bin/time -v true >/dev/null 2>&1; then
  have_time_v=1
else
  notes+=("peak RSS not measured: /usr/bin/time -v is not available")
fi

# The answers to the program's dialogue, one per line: Enter at the review question
# (opens the editing dialogue); the working directory, input and output file; Enter
# for the bin size, the maximum, the enzyme count, and the name, site and cut offset
# of each of the two enzymes; "y" at the review screen; Enter after the confirmation;
# Enter at the prompt after "Finished!". The input then ends at the next review
# screen, and the program ends with exit code 0. With a second argument "8": the
# enzyme count 8, Enter for the two default rows, and name, site and cut offset of
# the six others.
program_answers() {
  local input_name="$1" rows="${2:-2}"
  if [[ "${rows}" == 8 ]]; then
    printf '%s\n' "" "${GENOME_DIR}" "${input_name}" "${REPORT_NAME}" \
      "" "" "8" \
      "" "" "" \
      "" "" "" \
      EcoRI GAATTC 1 BamHI GGATCC 1 MspI CCGG 1 MseI TTAA 1 MboI GATC 0 PstI CTGCAG 5 \
      "y" "" ""
    return
  fi
  printf '%s\n' "" "${GENOME_DIR}" "${input_name}" "${REPORT_NAME}" \
    "" "" "" \
    "" "" "" \
    "" "" "" \
    "y" "" ""
}

# run_timed NAME COMMAND...: runs COMMAND (standard input from ${stdin_file}),
# output to ${work}/NAME.out and .err; sets `seconds`, `rss_kb` and `status`.
stdin_file=/dev/null
run_timed() {
  local name="$1"
  shift
  local start end
  start="${EPOCHREALTIME}"
  if ((have_time_v)); then
    /usr/bin/time -v -o "${work}/${name}.time" "$@" <"${stdin_file}" \
      >"${work}/${name}.out" 2>"${work}/${name}.err"
    status=$?
  else
    "$@" <"${stdin_file}" >"${work}/${name}.out" 2>"${work}/${name}.err"
    status=$?
  fi
  end="${EPOCHREALTIME}"
  seconds="$(awk -v a="${start}" -v b="${end}" 'BEGIN { printf "%.6f", b - a }')"
  rss_kb=""
  if ((have_time_v)); then
    rss_kb="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "${work}/${name}.time")"
  fi
}

# The program's run through a pipe, as a user would script it. Sets what run_timed
# sets; `status` is the program's exit status.
run_program() {
  local input_name="$1" rows="${2:-2}"
  local start end
  rm -f "${GENOME_DIR}/${REPORT_NAME}"
  start="${EPOCHREALTIME}"
  if ((have_time_v)); then
    program_answers "${input_name}" "${rows}" |
      /usr/bin/time -v -o "${work}/torvapex.time" \
        timeout "${TIMEOUT}" "${program}" >"${work}/torvapex.out" 2>"${work}/torvapex.err"
    status=${PIPESTATUS[1]}
  else
    program_answers "${input_name}" "${rows}" |
      timeout "${TIMEOUT}" "${program}" >"${work}/torvapex.out" 2>"${work}/torvapex.err"
    status=${PIPESTATUS[1]}
  fi
  end="${EPOCHREALTIME}"
  seconds="$(awk -v a="${start}" -v b="${end}" 'BEGIN { printf "%.6f", b - a }')"
  rss_kb=""
  if ((have_time_v)); then
    rss_kb="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "${work}/torvapex.time")"
  fi
}

# Fragment totals of a report: the summed cells of line 3 (same overhang), line 4
# (different overhang) and line 7 (sum of all segments).
report_totals() {
  awk -F',' 'NR == 3 || NR == 4 || NR == 7 { s = 0; for (i = 2; i <= NF; ++i) s += $i; t[NR] = s }
             END { if (NR == 7) printf "same=%.0f different=%.0f summed_length=%.0f", t[3], t[4], t[7] }' "$1"
}

failed=0
echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
echo "Best of ${RUNS} runs per tool; page cache warm; MB = 1e6 bytes."

for genome in "${genomes[@]}"; do
  name="$(basename "${genome}")"
  file_bytes="$(stat -c %s "${genome}")"
  cat "${genome}" >/dev/null

  declare -A best=() rss=()
  compressed=0
  if [[ "${genome}" == "${plain_genome}".* ]]; then
    # Compressed: throughput in text bytes, times relative to the igzip pipe.
    compressed=1
    bytes="$(stat -c %s "${plain_genome}")"
    reference="igzip -dc | wc -l"
    tools=()
    command -v igzip >/dev/null 2>&1 && tools+=("igzip -dc | wc -l")
    command -v pigz >/dev/null 2>&1 && tools+=("pigz -dc | wc -l")
  else
    bytes="${file_bytes}"
    reference="specfast"
    tools=("wc -l")
    [[ -n "${limit}" ]] && tools+=("specfast")
  fi
  [[ -n "${program}" ]] && tools+=("torvapex")
  [[ -n "${program}" && "${genome}" == "${EIGHT_ROWS_GENOME}" ]] && tools+=("torvapex 8 rows")
  all_tools=("${tools[@]}")
  wc_lines="" limit_totals="" program_totals="" program_error=""

  for ((run = 1; run <= RUNS; ++run)); do
    for tool in "${tools[@]}"; do
      case "${tool}" in
        "wc -l")
          stdin_file=/dev/null
          run_timed wc wc -l "${genome}"
          wc_lines="$(awk '{ print $1 }' "${work}/wc.out")"
          ;;
        specfast)
          stdin_file=/dev/null
          run_timed limit "${limit}" specfast "${genome}"
          limit_totals="$(sed -n 's/^fragments \(same=[0-9]* different=[0-9]* summed_length=[0-9]*\).*/\1/p' \
            "${work}/limit.out")"
          ;;
        "igzip -dc | wc -l" | "pigz -dc | wc -l")
          stdin_file=/dev/null
          run_timed pipe bash -c "${tool%% *} -dc \"\$1\" | wc -l" pipe "${genome}"
          ;;
        torvapex | "torvapex 8 rows")
          if [[ "${tool}" == torvapex ]]; then
            run_program "${name}"
          else
            run_program "${name}" 8
          fi
          report="${GENOME_DIR}/${REPORT_NAME}"
          if ((status == 124)); then
            program_error="still running after ${TIMEOUT} s (BENCH_TIMEOUT), stopped"
          elif ((status != 0)); then
            program_error="exit status ${status}"
          elif [[ -s "${work}/torvapex.err" ]]; then
            program_error="it wrote to standard error (a failure dialog?): $(head -c 300 "${work}/torvapex.err" | tr '\n' ' ')"
          elif [[ ! -f "${report}" ]] || (($(wc -l <"${report}") != 7)); then
            program_error="no seven-line report ${report}"
          elif [[ "${tool}" == torvapex ]]; then
            program_totals="$(report_totals "${report}")"
            # The compressed copies must give the plain genome's report.
            if [[ "${genome}" == "${plain_genome}" ]]; then
              cp "${report}" "${work}/plain-report.csv"
            elif ((compressed)) && [[ -f "${work}/plain-report.csv" ]] &&
              ! cmp -s "${report}" "${work}/plain-report.csv"; then
              program_error="its report differs from the one of ${plain_genome##*/}"
            fi
          fi
          [[ -z "${program_error}" ]] || program_error="${tool}: ${program_error}"
          ;;
      esac
      if [[ -z "${best[${tool}]:-}" ]] ||
        awk -v a="${seconds}" -v b="${best[${tool}]}" 'BEGIN { exit !(a < b) }'; then
        best[${tool}]="${seconds}"
      fi
      if [[ -n "${rss_kb}" ]] && ((rss_kb > ${rss[${tool}]:-0})); then
        rss[${tool}]="${rss_kb}"
      fi
    done
    if [[ -n "${program_error}" ]]; then
      # A program that does not finish its run gives no time worth keeping.
      unset 'best[torvapex]' 'rss[torvapex]' 'best[torvapex 8 rows]' 'rss[torvapex 8 rows]'
      kept=()
      for tool in "${tools[@]}"; do
        [[ "${tool}" == torvapex || "${tool}" == "torvapex 8 rows" ]] || kept+=("${tool}")
      done
      tools=("${kept[@]}")
    fi
  done

  echo
  if ((!compressed)); then
    echo "${name}: ${bytes} bytes, ${wc_lines:-?} lines"
  else
    echo "${name}: ${file_bytes} bytes holding ${bytes} bytes of text"
  fi
  printf '%-20s %10s %10s %15s %13s\n' "tool" "seconds" "MB/s" "time/${reference%% *}" "peak RSS MB"
  for tool in "${all_tools[@]}"; do
    [[ -n "${best[${tool}]:-}" ]] || continue
    awk -v tool="${tool}" -v s="${best[${tool}]}" -v bytes="${bytes}" \
      -v ref="${best[${reference}]:-}" -v kb="${rss[${tool}]:-}" 'BEGIN {
        ratio = (ref == "" || ref == 0) ? "-" : sprintf("%.2f", s / ref)
        mem = (kb == "") ? "-" : sprintf("%.1f", kb * 1024 / 1e6)
        printf "%-20s %10.3f %10.1f %15s %13s\n", tool, s, bytes / s / 1e6, ratio, mem
      }'
  done
  if [[ -n "${best[torvapex 8 rows]:-}" && -n "${best[torvapex]:-}" ]]; then
    awk -v a="${best[torvapex 8 rows]}" -v b="${best[torvapex]}" \
      'BEGIN { printf "torvapex 8 rows / 2 rows: %.2f\n", a / b }'
  fi
  [[ -n "${program_totals}" ]] && echo "torvapex report:  ${program_totals}"
  if ((compressed)) && [[ -n "${program_totals}" && -z "${program_error}" &&
    -f "${work}/plain-report.csv" ]]; then
    echo "(the report is that of ${plain_genome##*/}, byte for byte)"
  fi
  [[ -n "${limit_totals}" ]] && echo "specfast counts:  ${limit_totals}"
  if [[ -n "${program_totals}" && -n "${limit_totals}" ]]; then
    if [[ "${program_totals}" == "${limit_totals}" ]]; then
      echo "(the two agree)"
    else
      echo "(the two differ)"
    fi
  fi
  if [[ -n "${program_error}" ]]; then
    echo "torvapex did not finish its run on ${name}: ${program_error}"
    failed=1
  fi
  # The page cache may drop part of a warmed genome (the machine's other work
  # needs it too); then some runs read from the disk. A few pages do not count.
  resident="$(fincore --bytes --noheadings --output RES "${genome}" 2>/dev/null | tr -d ' ' || true)"
  if [[ "${resident}" =~ ^[0-9]+$ ]] && ((resident * 100 < file_bytes * 99)); then
    awk -v r="${resident}" -v f="${file_bytes}" 'BEGIN {
      printf "(after the runs only %.0f of its %.0f MB were in the page cache: some runs read from the disk)\n", r / 1e6, f / 1e6 }'
  fi
  unset best rss
done

if ((${#notes[@]})); then
  echo
  printf 'Note: %s\n' "${notes[@]}"
fi
exit "${failed}"
