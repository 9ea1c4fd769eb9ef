#!/usr/bin/env bash
# Times two builds of the program against each other and checks that their reports
# are the same byte for byte.
#
#   bash bench/compare.sh [--runs N] [--quick] OLD NEW
#
# OLD and NEW are build folders, each holding a `torvapex` binary; OLD may be a
# build of another commit:
#   git worktree add /tmp/old COMMIT &&
#     cmake -S /tmp/old -B /tmp/old/build -DCMAKE_BUILD_TYPE=Release &&
#     cmake --build /tmp/old/build --target torvapex
#   bash bench/compare.sh /tmp/old/build build
#
# Cases: the 80-column, 60-column and one-line genomes of bench/make_genomes.sh
# (with --quick its 10 MB ones), each with the two default enzymes and with eight
# (the answers of bench/drive.sh). For each genome the page cache is warmed (cat
# FILE > /dev/null); for each case both programs make one run that is not timed,
# then N timed runs each (--runs, default 5) in turn: OLD, NEW, OLD, NEW... Every
# run's report must be byte-identical to the first one of OLD; the script stops
# at the first that is not and shows both. Then a table: each case's median
# seconds (wall clock) for OLD and NEW, NEW/OLD (the ratio of the medians), the
# median of the ratios of the pairs in turn, and the peak resident memory (where
# /usr/bin/time -v works); the last line says whether every NEW/OLD is at most
# 1.03.
#
# Exit status: 0 when every run finished and all reports agree (whatever the
# times); 1 when a genome cannot be made, a run does not finish (a non-zero exit,
# a failure dialog, no seven-line report) or two reports differ; 2 on a wrong call.

set -uo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO_ROOT
readonly GENOME_DIR="${REPO_ROOT}/bench/genomes"
readonly REPORT_NAME="compare-report.csv"
readonly TIMEOUT="${BENCH_TIMEOUT:-3600}"
readonly LIMIT=1.03
# shellcheck source=bench/drive.sh
source "${REPO_ROOT}/bench/drive.sh"

usage() {
  echo "usage: bash bench/compare.sh [--runs N] [--quick] OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
}

runs=5
quick=0
folders=()
while (($#)); do
  case "$1" in
    --runs)
      (($# >= 2)) || usage
      runs="$2"
      shift
      ;;
    --runs=*) runs="${1#--runs=}" ;;
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "compare.sh: unknown option '$1'" >&2
      usage
      ;;
    *) folders+=("$1") ;;
  esac
  shift
done
((${#folders[@]} == 2)) || usage
[[ "${runs}" =~ ^[1-9][0-9]*$ ]] || {
  echo "compare.sh: --runs takes a whole number of at least 1, not '${runs}'" >&2
  exit 2
}
declare -A binary=()
for side in 0 1; do
  label=OLD
  ((side)) && label=NEW
  binary[${label}]="$(cd "${folders[side]}" 2>/dev/null && pwd)/torvapex"
  if [[ ! -x "${binary[${label}]}" || ! -d "${folders[side]}" ]]; then
    echo "compare.sh: ${label} folder '${folders[side]}' holds no torvapex binary" >&2
    exit 2
  fi
done

if ((quick)); then
  bash "${REPO_ROOT}/bench/make_genomes.sh" --quick >&2 || exit 1
  genomes=(quick.fa quick-60.fa quick-oneline.fa)
else
  bash "${REPO_ROOT}/bench/make_genomes.sh" >&2 || exit 1
  genomes=(klebsiella-1g.fa klebsiella-1g-60.fa klebsiella-1g-oneline.fa)
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/torvapex-compare.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
# The programs' working directory: a link to each genome, and their report.
folder="${work}/genomes"
mkdir "${folder}"
for name in "${genomes[@]}"; do
  ln -s "${GENOME_DIR}/${name}" "${folder}/${name}"
done
if ! folder_can_be_typed "${folder}"; then
  echo "compare.sh: the folder's path cannot be typed as an answer: ${folder} (set TMPDIR)" >&2
  exit 1
fi

have_time_v=0
/usr/bin/time -v true >/dev/null 2>&1 && have_time_v=1

# run_once LABEL: one run of that side's program on the answers in ${work}/answers;
# sets `seconds` and `rss_kb`, and compares its report with ${work}/first.csv (or
# makes it that, when there is none). Ends the script when the run fails or its
# report differs.
run_once() {
  local label="$1" start end status error
  local report="${folder}/${REPORT_NAME}"
  local timer=()
  ((have_time_v)) && timer=(/usr/bin/time -v -o "${work}/time")
  rm -f "${report}"
  start="${EPOCHREALTIME}"
  "${timer[@]}" timeout "${TIMEOUT}" "${binary[${label}]}" <"${work}/answers" \
    >"${work}/out" 2>"${work}/err"
  status=$?
  end="${EPOCHREALTIME}"
  seconds="$(awk -v a="${start}" -v b="${end}" 'BEGIN { printf "%.6f", b - a }')"
  rss_kb=""
  ((have_time_v)) &&
    rss_kb="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "${work}/time")"
  error="$(program_run_error "${status}" "${TIMEOUT}" "${work}/err" "${report}")"
  if [[ -n "${error}" ]]; then
    echo "compare.sh: FAILED: ${label} (${binary[${label}]}) did not finish its run on ${case_name}: ${error}" >&2
    exit 1
  fi
  if [[ ! -f "${work}/first.csv" ]]; then
    mv "${report}" "${work}/first.csv"
  elif ! cmp -s "${report}" "${work}/first.csv"; then
    echo "compare.sh: FAILED: the reports differ on ${case_name} (${label}'s run against OLD's first):" >&2
    diff "${work}/first.csv" "${report}" | cut -c 1-160 | head -n 20 >&2
    exit 1
  fi
}

# median VALUES...: the middle value (the mean of the two middle ones).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.6f", v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "OLD: ${binary[OLD]}"
echo "NEW: ${binary[NEW]}"
echo "Machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), Linux $(uname -r)"
echo "${runs} timed runs of each in turn (OLD, NEW, ...) after one untimed run of each; page cache warm."

rows=()
verdict=yes
for name in "${genomes[@]}"; do
  cat "${folder}/${name}" >/dev/null
  for enzymes in 2 8; do
    case_name="${name}, ${enzymes} enzymes"
    echo "${case_name} ..." >&2
    program_answers "${folder}" "${name}" "${REPORT_NAME}" "${enzymes}" >"${work}/answers"
    rm -f "${work}/first.csv"
    run_once OLD
    run_once NEW
    old_times=() new_times=() pair_ratios=()
    old_rss=0 new_rss=0
    for ((run = 1; run <= runs; ++run)); do
      run_once OLD
      old_times+=("${seconds}")
      [[ -n "${rss_kb}" ]] && ((rss_kb > old_rss)) && old_rss="${rss_kb}"
      run_once NEW
      new_times+=("${seconds}")
      [[ -n "${rss_kb}" ]] && ((rss_kb > new_rss)) && new_rss="${rss_kb}"
      pair_ratios+=("$(awk -v o="${old_times[-1]}" -v n="${seconds}" 'BEGIN { printf "%.6f", n / o }')")
    done
    old_median="$(median "${old_times[@]}")"
    new_median="$(median "${new_times[@]}")"
    pair_median="$(median "${pair_ratios[@]}")"
    row="$(awk -v c="${case_name}" -v o="${old_median}" -v n="${new_median}" -v p="${pair_median}" \
      -v orss="${old_rss}" -v nrss="${new_rss}" -v have="${have_time_v}" 'BEGIN {
        om = have ? sprintf("%.1f", orss * 1024 / 1e6) : "-"
        nm = have ? sprintf("%.1f", nrss * 1024 / 1e6) : "-"
        printf "| %s | %.3f | %.3f | %.3f | %.3f | %s | %s |", c, o, n, n / o, p, om, nm }')"
    rows+=("${row}")
    if ! awk -v o="${old_median}" -v n="${new_median}" -v l="${LIMIT}" \
      'BEGIN { exit !(n / o <= l) }'; then
      verdict=no
    fi
  done
done

echo
echo "All reports byte-identical between OLD and NEW, in every run."
echo
echo "| case | OLD median s | NEW median s | NEW/OLD | median of pair ratios | OLD peak RSS MB | NEW peak RSS MB |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
if [[ "${verdict}" == yes ]]; then
  echo "Every NEW/OLD ratio is at most ${LIMIT}: yes"
else
  echo "Every NEW/OLD ratio is at most ${LIMIT}: no"
fi
