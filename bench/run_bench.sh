#!/usr/bin/env bash
# Times the program on the benchmark genomes beside the floors of reading them and
# beside seqkit, in the same run on the same warm file.
#
#   bash bench/run_bench.sh [--quick] [BUILD_DIR]     (BUILD_DIR defaults to build)
#
# Makes the genomes (bench/make_genomes.sh) and, for each of the three genome files
# (80-column lines, one line per record, 60-column lines), warms the page cache
# (cat FILE > /dev/null) and runs, BENCH_RUNS times (default 5), in turn:
#   wc -l            `wc -l FILE`
#   floor lines      `BUILD_DIR/torvapex_floors lines FILE`: 1 MiB reads, line ends
#   floor capitals   `BUILD_DIR/torvapex_floors capitals FILE`: and every sequence
#                    line capitalised into a buffer
#   seqkit 2 sites   `seqkit locate -i -P -M -j 1 -p CATG,AATT`, its lines counted
#                    by wc -l; on the first BENCH_SEQKIT_BYTES bytes of the file
#                    (default 250000000, 0 for all of it, as with --quick), the
#                    time scaled to the whole file
#   torvapex 2 rows  BUILD_DIR/torvapex with its default enzymes, driven through
#                    its dialogue by piped answers (bench/drive.sh)
#   seqkit 8 sites   the same with CATG,AATT,GAATTC,GGATCC,CCGG,TTAA,GATC,CTGCAG
#   torvapex 8 rows  the program with those eight enzymes: the two defaults, then
#                    EcoRI GAATTC 1, BamHI GGATCC 1, MspI CCGG 1, MseI TTAA 1,
#                    MboI GATC 0, PstI CTGCAG 5
#   specfast         only where ../shared/bench/limit.cpp is present beside the
#                    repository (or beside the main worktree, or BENCH_LIMIT_SOURCE):
#                    built into BUILD_DIR/limit with -O3 -march=native
# and prints for each its median and best time, its throughput (file bytes / median
# seconds / 1e6), its median relative to the floor capitals, its peak resident
# memory (/usr/bin/time -v), and the program's fragment totals. Then the same for
# two compressed copies of the 80-column genome, made beside it when missing (FILE.gz
# by `gzip -6`, FILE.bgz by bgzip), the program timed against `igzip -dc FILE | wc
# -l` and `pigz -dc FILE | wc -l` (MB/s counts the text; the ratio is to the igzip
# pipe). Last, one table of the medians of the three genome files.
# --quick uses three 10 MB genomes made from data/kelbrant.fa (no download), for a
# smoke test in seconds.
#
# The program reads the genomes through links in a temporary folder and writes its
# report there. A missing tool skips its column with a note. Timings never make the
# script fail; it exits 1 only when the genomes cannot be made or the program does
# not finish its run (a non-zero exit, a failure dialog, or no seven-line report).

set -uo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO_ROOT
readonly GENOME_DIR="${REPO_ROOT}/bench/genomes"
# The yardstick's source beside the repository; from a linked worktree, beside the
# main one. BENCH_LIMIT_SOURCE names another.
LIMIT_SOURCE="${REPO_ROOT}/../shared/bench/limit.cpp"
if [[ -n "${BENCH_LIMIT_SOURCE:-}" ]]; then
  LIMIT_SOURCE="${BENCH_LIMIT_SOURCE}"
elif [[ ! -f "${LIMIT_SOURCE}" ]] && common="$(git -C "${REPO_ROOT}" rev-parse \
  --path-format=absolute --git-common-dir 2>/dev/null)"; then
  LIMIT_SOURCE="$(dirname "${common}")/../shared/bench/limit.cpp"
fi
readonly LIMIT_SOURCE
readonly REPORT_NAME="bench-report.csv"
readonly RUNS="${BENCH_RUNS:-5}"
# Only a guard against a program that never ends (seconds per run), not a limit on
# its speed.
readonly TIMEOUT="${BENCH_TIMEOUT:-3600}"
# shellcheck source=bench/drive.sh
source "${REPO_ROOT}/bench/drive.sh"

quick=0
build_arg=""
for arg in "$@"; do
  case "${arg}" in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,40p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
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
if ((quick)); then
  readonly SEQKIT_BYTES="${BENCH_SEQKIT_BYTES:-0}"
else
  readonly SEQKIT_BYTES="${BENCH_SEQKIT_BYTES:-250000000}"
fi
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
readonly plain_genomes=("${genomes[@]}")
readonly plain_genome="${genomes[0]}"

notes=()

# --- compressed copies of the 80-column genome -----------------------------------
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
# The program's working directory: a link to each genome, and its report.
mkdir "${work}/genomes"
for genome in "${genomes[@]}"; do
  ln -s "${genome}" "${work}/genomes/${genome##*/}"
done

# --- the tools -------------------------------------------------------------------
floors="${BUILD_DIR}/torvapex_floors"
if [[ ! -x "${floors}" ]]; then
  floors=""
  notes+=("floors skipped: ${BUILD_DIR}/torvapex_floors is not built (configure with -DTORVAPEX_BUILD_BENCH=ON, as 'make build' does)")
fi

seqkit="$(command -v seqkit || true)"
[[ -n "${seqkit}" ]] || notes+=("seqkit skipped: no seqkit (Debian package seqkit)")

limit="${BUILD_DIR}/limit"
if [[ ! -f "${LIMIT_SOURCE}" ]]; then
  limit=""
  notes+=("specfast skipped: its source ../shared/bench/limit.cpp is not beside the repository")
elif [[ ! -x "${limit}" || "${LIMIT_SOURCE}" -nt "${limit}" ]]; then
  if ! g++ -O3 -march=native -o "${limit}" "${LIMIT_SOURCE}" 2>"${work}/limit.log"; then
    limit=""
    notes+=("specfast skipped: it does not compile ($(head -n 1 "${work}/limit.log"))")
  fi
fi

program="${BUILD_DIR}/torvapex"
if [[ ! -x "${program}" ]]; then
  program=""
  notes+=("torvapex skipped: ${BUILD_DIR}/torvapex is not built (run 'make build' first)")
elif ! folder_can_be_typed "${work}/genomes"; then
  program=""
  notes+=("torvapex skipped: the folder's path cannot be typed as an answer: ${work}/genomes")
fi

have_time_v=0
if /usr/bin/time -v true >/dev/null 2>&1; then
  have_time_v=1
else
  notes+=("peak RSS not measured: /usr/bin/time -v is not available")
fi

# run_timed NAME COMMAND...: runs COMMAND, standard input from ${stdin_file} and
# output to ${work}/NAME.out and .err; sets `seconds`, `rss_kb`, `status` and
# `err_file`.
stdin_file=/dev/null
run_timed() {
  local name="$1"
  shift
  local start end
  local timer=()
  ((have_time_v)) && timer=(/usr/bin/time -v -o "${work}/${name}.time")
  start="${EPOCHREALTIME}"
  "${timer[@]}" "$@" <"${stdin_file}" >"${work}/${name}.out" 2>"${work}/${name}.err"
  status=$?
  end="${EPOCHREALTIME}"
  err_file="${work}/${name}.err"
  seconds="$(awk -v a="${start}" -v b="${end}" 'BEGIN { printf "%.6f", b - a }')"
  rss_kb=""
  if ((have_time_v)); then
    rss_kb="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "${work}/${name}.time")"
  fi
}

# run_program INPUT ROWS: one run of the program on the linked INPUT; sets what
# run_timed sets, and `program_error` when the run did not finish.
run_program() {
  local input="$1" rows="$2"
  rm -f "${work}/genomes/${REPORT_NAME}"
  program_answers "${work}/genomes" "${input}" "${REPORT_NAME}" "${rows}" >"${work}/answers"
  stdin_file="${work}/answers"
  run_timed torvapex timeout "${TIMEOUT}" "${program}"
  stdin_file=/dev/null
  program_error="$(program_run_error "${status}" "${TIMEOUT}" "${work}/torvapex.err" \
    "${work}/genomes/${REPORT_NAME}")"
}

# Fragment totals of a report: the summed cells of line 3 (same overhang), line 4
# (different overhang) and line 7 (sum of all segments).
report_totals() {
  awk -F',' 'NR == 3 || NR == 4 || NR == 7 { s = 0; for (i = 2; i <= NF; ++i) s += $i; t[NR] = s }
             END { if (NR == 7) printf "same=%.0f different=%.0f summed_length=%.0f", t[3], t[4], t[7] }' "$1"
}

# median VALUES...: the middle value (the mean of the two middle ones).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.6f", v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

failed=0
declare -A summary=()
echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
echo "${RUNS} runs per tool, in turn; page cache warm; MB = 1e6 bytes."

for genome in "${genomes[@]}"; do
  name="${genome##*/}"
  file_bytes="$(stat -c %s "${genome}")"
  cat "${genome}" >/dev/null

  declare -A times=() rss=() results=()
  compressed=0
  seqkit_input="" seqkit_scale=1
  if [[ "${genome}" == "${plain_genome}".* ]]; then
    # Compressed: throughput in text bytes, times relative to the igzip pipe.
    compressed=1
    bytes="$(stat -c %s "${plain_genome}")"
    reference="igzip -dc | wc -l"
    tools=()
    command -v igzip >/dev/null 2>&1 && tools+=("igzip -dc | wc -l")
    command -v pigz >/dev/null 2>&1 && tools+=("pigz -dc | wc -l")
    [[ -n "${program}" ]] && tools+=("torvapex 2 rows")
  else
    bytes="${file_bytes}"
    reference="floor capitals"
    [[ -n "${floors}" ]] || reference="wc -l"
    tools=("wc -l")
    [[ -n "${floors}" ]] && tools+=("floor lines" "floor capitals")
    if [[ -n "${seqkit}" ]]; then
      seqkit_input="${genome}"
      if ((SEQKIT_BYTES > 0 && SEQKIT_BYTES < file_bytes)); then
        seqkit_input="${work}/seqkit-prefix.fa"
        head -c "${SEQKIT_BYTES}" "${genome}" >"${seqkit_input}"
        seqkit_scale="$(awk -v f="${file_bytes}" -v p="${SEQKIT_BYTES}" 'BEGIN { printf "%.6f", f / p }')"
      fi
      tools+=("seqkit 2 sites")
    fi
    [[ -n "${program}" ]] && tools+=("torvapex 2 rows")
    [[ -n "${seqkit}" ]] && tools+=("seqkit 8 sites")
    [[ -n "${program}" ]] && tools+=("torvapex 8 rows")
    [[ -n "${limit}" ]] && tools+=("specfast")
  fi
  program_error=""

  for ((run = 1; run <= RUNS; ++run)); do
    for tool in "${tools[@]}"; do
      case "${tool}" in
        "wc -l")
          run_timed wc wc -l "${genome}"
          results[${tool}]="$(awk '{ print $1 " lines" }' "${work}/wc.out")"
          ;;
        "floor lines" | "floor capitals")
          run_timed floor "${floors}" "${tool#floor }" "${genome}"
          results[${tool}]="$(cat "${work}/floor.out")"
          ;;
        "seqkit 2 sites" | "seqkit 8 sites")
          sites="${TWO_SITES}"
          [[ "${tool}" == "seqkit 8 sites" ]] && sites="${EIGHT_SITES}"
          # shellcheck disable=SC2016 # expanded by the inner shell
          run_timed seqkit bash -c 'set -o pipefail
            "$1" locate -i -P -M -j 1 -p "$2" "$3" | wc -l' seqkit "${seqkit}" "${sites}" \
            "${seqkit_input}"
          seconds="$(awk -v s="${seconds}" -v k="${seqkit_scale}" 'BEGIN { printf "%.6f", s * k }')"
          results[${tool}]="$(awk '{ print $1 - 1 " sites" }' "${work}/seqkit.out")"
          ;;
        specfast)
          run_timed limit "${limit}" specfast "${genome}"
          results[${tool}]="$(sed -n 's/^fragments \(same=[0-9]* different=[0-9]* summed_length=[0-9]*\).*/\1/p' \
            "${work}/limit.out")"
          ;;
        "igzip -dc | wc -l" | "pigz -dc | wc -l")
          run_timed pipe bash -c "${tool%% *} -dc \"\$1\" | wc -l" pipe "${genome}"
          ;;
        "torvapex 2 rows" | "torvapex 8 rows")
          run_program "${name}" "${tool//[^0-9]/}"
          report="${work}/genomes/${REPORT_NAME}"
          if [[ -z "${program_error}" ]]; then
            results[${tool}]="$(report_totals "${report}")"
            if [[ "${tool}" == "torvapex 2 rows" ]]; then
              # The compressed copies must give the plain genome's report.
              if [[ "${genome}" == "${plain_genome}" ]]; then
                cp "${report}" "${work}/plain-report.csv"
              elif ((compressed)) && [[ -f "${work}/plain-report.csv" ]] &&
                ! cmp -s "${report}" "${work}/plain-report.csv"; then
                program_error="its report differs from the one of ${plain_genome##*/}"
              fi
            fi
          fi
          if [[ -n "${program_error}" ]]; then
            echo "${tool} did not finish its run on ${name}: ${program_error}"
            failed=1
            continue
          fi
          ;;
      esac
      if [[ "${tool}" != torvapex* ]] && ((status != 0)); then
        notes+=("${tool} on ${name}: exit status ${status} in run ${run}, not timed ($(head -c 200 "${err_file}" | tr '\n' ' '))")
        continue
      fi
      times[${tool}]+="${seconds} "
      if [[ -n "${rss_kb}" ]] && ((rss_kb > ${rss[${tool}]:-0})); then
        rss[${tool}]="${rss_kb}"
      fi
    done
  done

  echo
  if ((!compressed)); then
    echo "${name}: ${bytes} bytes, ${results[wc -l]:-? lines}"
  else
    echo "${name}: ${file_bytes} bytes holding ${bytes} bytes of text"
  fi
  [[ "${seqkit_scale}" == 1 ]] ||
    echo "(seqkit on the first ${SEQKIT_BYTES} bytes, its times scaled by ${seqkit_scale} to the whole file)"
  reference_median=""
  # shellcheck disable=SC2086 # the times are a list of words
  [[ -n "${times[${reference}]:-}" ]] && reference_median="$(median ${times[${reference}]})"
  echo "(/ref: the median over that of ${reference})"
  printf '%-18s %9s %9s %9s %9s %12s\n' "tool" "median s" "best s" "MB/s" "/ref" "peak RSS MB"
  for tool in "${tools[@]}"; do
    [[ -n "${times[${tool}]:-}" ]] || continue
    # shellcheck disable=SC2086 # the times are a list of words
    middle="$(median ${times[${tool}]})"
    # shellcheck disable=SC2086
    best="$(printf '%s\n' ${times[${tool}]} | sort -g | head -n 1)"
    ((compressed)) || summary["${name}|${tool}"]="${middle}"
    awk -v tool="${tool}" -v s="${middle}" -v b="${best}" -v bytes="${bytes}" \
      -v ref="${reference_median}" -v kb="${rss[${tool}]:-}" 'BEGIN {
        ratio = (ref == "" || ref == 0) ? "-" : sprintf("%.2f", s / ref)
        mem = (kb == "") ? "-" : sprintf("%.1f", kb * 1024 / 1e6)
        printf "%-18s %9.3f %9.3f %9.1f %9s %12s\n", tool, s, b, bytes / s / 1e6, ratio, mem
      }'
  done
  for tool in "${tools[@]}"; do
    case "${tool}" in
      torvapex* | seqkit* | specfast)
        [[ -n "${results[${tool}]:-}" ]] && printf '%-18s %s\n' "${tool}:" "${results[${tool}]}"
        ;;
    esac
  done
  if ((compressed)) && [[ -n "${results[torvapex 2 rows]:-}" && -f "${work}/plain-report.csv" ]]; then
    echo "(the report is that of ${plain_genome##*/}, byte for byte)"
  fi
  if [[ -n "${results[torvapex 2 rows]:-}" && -n "${results[specfast]:-}" ]]; then
    if [[ "${results[torvapex 2 rows]}" == "${results[specfast]}" ]]; then
      echo "(the program's and specfast's fragment totals agree)"
    else
      echo "(the program's and specfast's fragment totals differ)"
    fi
  fi
  # The page cache may drop part of a warmed genome (the machine's other work
  # needs it too); then some runs read from the disk. A few pages do not count.
  resident="$(fincore --bytes --noheadings --output RES "${genome}" 2>/dev/null | tr -d ' ' || true)"
  if [[ "${resident}" =~ ^[0-9]+$ ]] && ((resident * 100 < file_bytes * 99)); then
    awk -v r="${resident}" -v f="${file_bytes}" 'BEGIN {
      printf "(after the runs only %.0f of its %.0f MB were in the page cache: some runs read from the disk)\n", r / 1e6, f / 1e6 }'
  fi
  rm -f "${work}/seqkit-prefix.fa"
  unset times rss results
done

# --- the table of the three genome files -------------------------------------------
columns=("wc -l" "floor lines" "floor capitals" "seqkit 2 sites" "torvapex 2 rows"
  "seqkit 8 sites" "torvapex 8 rows" "specfast")
shown=()
for tool in "${columns[@]}"; do
  for genome in "${plain_genomes[@]}"; do
    if [[ -n "${summary["${genome##*/}|${tool}"]:-}" ]]; then
      shown+=("${tool}")
      break
    fi
  done
done
echo
echo "Median seconds:"
echo
line="| file |"
rule="|---|"
for tool in "${shown[@]}"; do
  line+=" ${tool} |"
  rule+="---|"
done
echo "${line}"
echo "${rule}"
for genome in "${plain_genomes[@]}"; do
  line="| ${genome##*/} |"
  for tool in "${shown[@]}"; do
    value="${summary["${genome##*/}|${tool}"]:-}"
    [[ -n "${value}" ]] && value="$(printf '%.3f' "${value}")"
    line+=" ${value:--} |"
  done
  echo "${line}"
done

if ((${#notes[@]})); then
  echo
  printf 'Note: %s\n' "${notes[@]}"
fi
exit "${failed}"
