#!/usr/bin/env bash
# Builds the benchmark genomes in bench/genomes/ (git-ignored). Files already there
# are kept, so running it again costs nothing.
#
#   bash bench/make_genomes.sh           about 1 GB of real Klebsiella pneumoniae
#                                        assemblies (needs the Debian archive)
#   bash bench/make_genomes.sh --quick   about 10 MB made from data/kelbrant.fa
#                                        (offline, for smoke tests)
#
# Each mode writes three files with the same records in the same order: one with
# the lines as they come (80 columns for Klebsiella, 70 for the sample), one with
# every record's sequence on a single line (the -oneline file), and one with the
# sequence in lines of 60 columns (the -60 file), made from the first.
#
# The Klebsiella sequences come from the Debian package kleborate-examples, which is
# downloaded with `apt-get download` into a temporary folder and unpacked there; it is
# never installed. Its four complete assemblies (chromosomes and plasmids, about
# 22.5 MB together) are repeated with renamed headers (">copy17_CP003200.1 ...") until
# the file reaches 1,000,000,000 bytes; the last copy may pass that by less than one
# assembly.
#
# Exit status: 0 when all three files are there; 1 when they cannot be made (the
# reason is printed).

set -euo pipefail

REPO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly REPO_ROOT
readonly GENOME_DIR="${REPO_ROOT}/bench/genomes"
readonly TARGET_BYTES=1000000000
readonly QUICK_COPIES=200

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  -h | --help)
    sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "make_genomes.sh: unknown argument '$1' (use --quick or nothing)" >&2
    exit 2
    ;;
esac

if ((quick)); then
  readonly OUT="${GENOME_DIR}/quick.fa"
  readonly OUT_ONELINE="${GENOME_DIR}/quick-oneline.fa"
  readonly OUT_60="${GENOME_DIR}/quick-60.fa"
else
  readonly OUT="${GENOME_DIR}/klebsiella-1g.fa"
  readonly OUT_ONELINE="${GENOME_DIR}/klebsiella-1g-oneline.fa"
  readonly OUT_60="${GENOME_DIR}/klebsiella-1g-60.fa"
fi

# Writes the records of FASTA file $1 to $2 with every record's sequence in lines
# of 60 columns (the last line of a record may be shorter), under a temporary name
# that is renamed at the end.
rewrap_60() {
  local source="$1" out="$2"
  awk '/^>/ { if (rest != "") print rest; rest = ""; print; next }
       { rest = rest $0
         while (length(rest) >= 60) { print substr(rest, 1, 60); rest = substr(rest, 61) } }
       END { if (rest != "") print rest }' "${source}" >"${out}.partial"
  mv -f "${out}.partial" "${out}"
  echo "make_genomes.sh: wrote ${out#"${REPO_ROOT}"/} ($(stat -c %s "${out}") bytes)"
}

if [[ -s "${OUT}" && -s "${OUT_ONELINE}" ]]; then
  [[ -s "${OUT_60}" ]] || rewrap_60 "${OUT}" "${OUT_60}"
  echo "make_genomes.sh: ${OUT#"${REPO_ROOT}"/}, ${OUT_ONELINE#"${REPO_ROOT}"/}" \
    "and ${OUT_60#"${REPO_ROOT}"/} are present"
  exit 0
fi

mkdir -p "${GENOME_DIR}"
work="$(mktemp -d "${TMPDIR:-/tmp}/torvapex-genomes.XXXXXX")"
trap 'rm -rf "${work}"' EXIT

# Joins the sequence lines of every record of FASTA file $1 into one line.
to_one_line() {
  awk '/^>/ { if (started) printf "\n"; print; started = 0; next }
       { printf "%s", $0; started = 1 }
       END { if (started) printf "\n" }' "$1"
}

# Writes the sources in $work/src/ to $1 (and their one-line forms to $2), copy after
# copy with the headers renamed, until the count of copies or bytes is reached. A file
# is written under a temporary name and renamed at the end, so an interrupted run
# leaves nothing that looks finished.
assemble() {
  local out="$1" out_oneline="$2" copies="$3" target_bytes="$4"
  local tmp="${out}.partial" tmp_oneline="${out_oneline}.partial"
  local sources=("${work}"/src/*.fa)
  local copy=0 bytes=0 source
  : >"${tmp}"
  : >"${tmp_oneline}"
  for source in "${sources[@]}"; do
    to_one_line "${source}" >"${source}.oneline"
  done
  while :; do
    copy=$((copy + 1))
    for source in "${sources[@]}"; do
      sed "s/^>/>copy${copy}_/" "${source}" >>"${tmp}"
      sed "s/^>/>copy${copy}_/" "${source}.oneline" >>"${tmp_oneline}"
      if ((copies == 0)); then
        bytes=$(stat -c %s "${tmp}")
        ((bytes < target_bytes)) || break 2
      fi
    done
    ((copies == 0 || copy < copies)) || break
  done
  mv -f "${tmp}" "${out}"
  mv -f "${tmp_oneline}" "${out_oneline}"
  echo "make_genomes.sh: wrote ${out#"${REPO_ROOT}"/} ($(stat -c %s "${out}") bytes)" \
    "and ${out_oneline#"${REPO_ROOT}"/} ($(stat -c %s "${out_oneline}") bytes)"
}

mkdir -p "${work}/src"

if ((quick)); then
  cp "${REPO_ROOT}/data/kelbrant.fa" "${work}/src/kelbrant.fa"
  assemble "${OUT}" "${OUT_ONELINE}" "${QUICK_COPIES}" 0
  rewrap_60 "${OUT}" "${OUT_60}"
  exit 0
fi

for tool in apt-get dpkg-deb xz awk sed; do
  if ! command -v "${tool}" >/dev/null 2>&1; then
    echo "make_genomes.sh: '${tool}' is needed to make the genomes" >&2
    exit 1
  fi
done

# Download only; the package is never installed. The package lists are refreshed
# only when the first try fails (they may be missing or out of date).
(
  cd "${work}"
  if ! apt-get download kleborate-examples >download.log 2>&1; then
    echo "make_genomes.sh: 'apt-get download kleborate-examples' failed;" \
      "running 'apt-get update' and trying again" >&2
    if ! apt-get update >update.log 2>&1; then
      echo "make_genomes.sh: 'apt-get update' failed:" >&2
      tail -n 5 update.log >&2
    fi
    if ! apt-get download kleborate-examples >download.log 2>&1; then
      echo "make_genomes.sh: cannot download the Debian package kleborate-examples" \
        "(no network, or no Debian archive configured):" >&2
      tail -n 5 download.log >&2
      exit 1
    fi
  fi
) || exit 1

deb=("${work}"/kleborate-examples_*.deb)
if [[ ! -f "${deb[0]}" ]]; then
  echo "make_genomes.sh: apt-get reported success but no .deb file is there" >&2
  exit 1
fi
dpkg-deb -x "${deb[0]}" "${work}/unpacked"

mapfile -t assemblies < <(find "${work}/unpacked/usr/share/doc/kleborate/examples" \
  -name '*.fna.xz' | sort)
if ((${#assemblies[@]} != 4)); then
  echo "make_genomes.sh: expected 4 assemblies (*.fna.xz) in the package," \
    "found ${#assemblies[@]}" >&2
  exit 1
fi
for assembly in "${assemblies[@]}"; do
  name="$(basename "${assembly}" .fna.xz)"
  xz -dc "${assembly}" >"${work}/src/${name}.fa"
done

assemble "${OUT}" "${OUT_ONELINE}" 0 "${TARGET_BYTES}"
rewrap_60 "${OUT}" "${OUT_60}"
