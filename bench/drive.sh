# shellcheck shell=bash
# Sourced by bench/run_bench.sh and bench/compare.sh: the answers that take the
# program through one run of its dialogue, the way a user would script it, and
# the check that the run finished.

# The six enzyme rows after the two defaults in the eight-row runs: name, site
# and cut offset of each.
readonly EIGHT_ROW_ANSWERS=(EcoRI GAATTC 1 BamHI GGATCC 1 MspI CCGG 1 MseI TTAA 1
  MboI GATC 0 PstI CTGCAG 5)
# The sites of the two defaults, and of the eight rows, for other tools.
# shellcheck disable=SC2034 # used by the scripts that source this file
readonly TWO_SITES=CATG,AATT
# shellcheck disable=SC2034
readonly EIGHT_SITES=CATG,AATT,GAATTC,GGATCC,CCGG,TTAA,GATC,CTGCAG

# folder_can_be_typed FOLDER: true when FOLDER can be given as the working
# directory. It is typed as a text entry: at most 255 characters with the
# separator the program adds, and a comma, a leading double quote or a control
# character would change what is taken.
folder_can_be_typed() {
  local folder="$1"
  ((${#folder} <= 250)) && [[ "${folder}" != *,* && "${folder}" != \"* &&
    "${folder}" != *[[:cntrl:]]* ]]
}

# program_answers FOLDER INPUT REPORT [ROWS]: the answers, one per line. Enter at
# the review question (opens the editing dialogue); the working directory, input
# and report file; Enter for the bin size, the maximum and the enzyme count, and
# for the name, site and cut offset of each of the two default enzymes; "y" at
# the review screen; Enter after the confirmation; Enter at the prompt after
# "Finished!". The input then ends at the next review screen, and the program
# ends with exit code 0. With ROWS 8: the enzyme count 8, Enter for the two
# default rows, then the six rows of EIGHT_ROW_ANSWERS.
program_answers() {
  local folder="$1" input="$2" report="$3" rows="${4:-2}"
  printf '%s\n' "" "${folder}" "${input}" "${report}" "" ""
  if [[ "${rows}" == 8 ]]; then
    printf '%s\n' 8 "" "" "" "" "" "" "${EIGHT_ROW_ANSWERS[@]}"
  else
    printf '%s\n' "" "" "" "" "" "" ""
  fi
  printf '%s\n' y "" ""
}

# program_run_error STATUS TIMEOUT ERR_FILE REPORT: prints why the run with exit
# status STATUS (124: stopped after TIMEOUT seconds), whose standard error is in
# ERR_FILE, did not finish with a seven-line REPORT; prints nothing when it did.
program_run_error() {
  local status="$1" timeout="$2" err_file="$3" report="$4"
  if ((status == 124)); then
    echo "still running after ${timeout} s (BENCH_TIMEOUT), stopped"
  elif ((status != 0)); then
    echo "exit status ${status}"
  elif [[ -s "${err_file}" ]]; then
    echo "it wrote to standard error (a failure dialog?):" \
      "$(head -c 300 "${err_file}" | tr '\n' ' ')"
  elif [[ ! -f "${report}" ]] || (($(wc -l <"${report}") != 7)); then
    echo "no seven-line report ${report}"
  fi
}
