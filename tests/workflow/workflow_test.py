#!/usr/bin/python3
"""The Snakemake workflow, run locally on three small genomes: one screen per
genome, merged into one table with one header.

    workflow_test.py PATH/TO/torvapex-screen
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")


def main(screen):
    if shutil.which("snakemake") is None:
        print("snakemake missing (bash scripts/install_deps.sh)")
        return 1
    with open(os.path.join(ROOT, "data", "kelbrant.fa")) as f:
        sample = f.read()
    with tempfile.TemporaryDirectory() as folder:
        genomes = os.path.join(folder, "genomes")
        os.mkdir(genomes)
        lines = sample.splitlines()
        for n, name in enumerate(("alpha.fa", "beta.fa", "gamma.fa")):
            with open(os.path.join(genomes, name), "w") as f:
                f.write("\n".join(lines[: 200 * (n + 1)]) + "\n")
        out = os.path.join(folder, "results")
        done = subprocess.run(
            ["snakemake", "-s", os.path.join(ROOT, "workflow", "Snakefile"), "--cores", "2",
             "--directory", folder, "--config", "genomes=" + genomes, "screen=" + screen,
             "options=--enzymes NlaIII,MluCI,EcoRI", "out=" + out, "threads=1"],
            capture_output=True, timeout=300)
        if done.returncode != 0:
            print(done.stdout.decode(), done.stderr.decode())
            return 1
        with open(os.path.join(out, "screen.tsv")) as f:
            table = f.read().splitlines()
        assert table[0].startswith("genome\tfirst\tsecond"), table[0]
        assert sum(1 for l in table if l.startswith("genome\t")) == 1
        genomes_seen = sorted({l.split("\t")[0] for l in table[1:]})
        assert len(table) == 1 + 3 * 3, table
        assert [os.path.basename(g) for g in genomes_seen] == ["alpha.fa", "beta.fa",
                                                               "gamma.fa"], genomes_seen
        for name in ("alpha", "beta", "gamma"):
            single = subprocess.run([screen, os.path.join(genomes, name + ".fa"),
                                     "--enzymes", "NlaIII,MluCI,EcoRI", "-q"],
                                    capture_output=True, check=True).stdout.decode()
            rows = single.splitlines()[1:]
            assert all(r in table for r in rows), (name, rows)
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
