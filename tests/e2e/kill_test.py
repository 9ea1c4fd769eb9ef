"""End to end: the program killed with SIGKILL at any moment of a run leaves no
garbled report. A run of about a second (32 MB of the sample genome in lines of
10 bases, searched for 50 enzymes, then a report of 32,769 bins, some 330,000
writes) is timed once; then it is killed at a hundred moments spread over the
digestion and the writing of the report. Each time the report file is absent, empty, or a prefix of the exact
report: the program keeps no write buffer, so every item written is on disk, and
nothing else is ever written.

Release build only: under the sanitizers the run is many times slower and its
timing says nothing about the program's."""

import itertools
import os
import signal
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import e2e_support as e2e

KILLS = 100
# Runs killed side by side; the reference runs as many at once, so that the
# moments it gives hold under the same load.
PARALLEL = min(4, max(2, (os.cpu_count() or 2) // 2))
# 50 enzymes: the first 50 four-base sites, each cut after its first base.
ENZYMES = [("E%d" % (i + 1), "".join(site), "1")
           for i, site in enumerate(itertools.islice(itertools.product("ACGT", repeat=4),
                                                     50))]
ANSWERS = ("\n" "\n" "genome.fa\n" "killed.csv\n" "1\n" "32767\n"
           + str(len(ENZYMES)) + "\n"
           + "".join(name + "\n" + site + "\n" + offset + "\n"
                     for name, site, offset in ENZYMES)
           + "y\n\n\n")
GENOME_BYTES = 32 << 20
LINE_LENGTH = 10


def make_genome(folder):
    """Records of the sample genome in short lines, renamed, repeated to
    GENOME_BYTES."""
    sample_path = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "..", "..", "data", "kelbrant.fa")
    with open(sample_path, "rb") as f:
        sample = f.read()
    sequence = b"".join(line.strip() for line in sample.split(b"\n")[1:])
    body = b"".join(sequence[i:i + LINE_LENGTH] + b"\n"
                    for i in range(0, len(sequence), LINE_LENGTH))
    parts = []
    size = 0
    copy = 0
    while size < GENOME_BYTES:
        copy += 1
        record = b">copy%d of the sample\n" % copy + body
        parts.append(record)
        size += len(record)
    folder.write("genome.fa", b"".join(parts))


def start(folder):
    process = subprocess.Popen([folder.binary], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               cwd=folder.path)
    process.stdin.write(ANSWERS.encode("latin-1"))
    process.stdin.close()
    return process


@unittest.skipIf(os.environ.get("TORVAPEX_SANITIZED") == "1",
                 "the sanitizer build is many times slower: its timing says nothing "
                 "about where the kills land")
class KillAtAnyMoment(e2e.TestCase):
    def test_report_is_absent_empty_or_a_prefix_after_every_kill(self):
        base = e2e.ProgramFolder()
        self.addCleanup(base.remove)
        make_genome(base)

        folders = [base]
        for i in range(1, PARALLEL):
            folder = e2e.ProgramFolder()
            self.addCleanup(folder.remove)
            os.link(os.path.join(base.path, "genome.fa"),
                    os.path.join(folder.path, "genome.fa"))
            folders.append(folder)

        # The reference runs: the exact report, and when its writing begins
        # and ends (the median of PARALLEL runs made at once).
        began = time.monotonic()
        processes = [start(folder) for folder in folders]
        paths = [os.path.join(folder.path, "killed.csv") for folder in folders]
        starts = [None] * PARALLEL
        ends = [None] * PARALLEL
        while None in ends:
            now = time.monotonic() - began
            for i, process in enumerate(processes):
                if starts[i] is None and os.path.exists(paths[i]):
                    starts[i] = now
                if ends[i] is None and process.poll() is not None:
                    ends[i] = now
            time.sleep(0.0005)
        for process in processes:
            self.assertEqual(process.returncode, 0, process.stderr.read())
            process.stderr.close()
        exact = base.read("killed.csv")
        self.assertGreater(len(exact), 500000)
        for folder in folders:
            self.assertEqual(folder.read("killed.csv"), exact)
            os.remove(os.path.join(folder.path, "killed.csv"))
        self.assertNotIn(None, starts, "the report never appeared")
        report_start = sorted(starts)[PARALLEL // 2]
        total = sorted(ends)[PARALLEL // 2]

        # Half the kills during the digestion, half during the report.
        moments = ([report_start * (i + 0.5) / (KILLS // 2) for i in range(KILLS // 2)]
                   + [report_start + (total - report_start) * (i + 0.5) / (KILLS // 2)
                      for i in range(KILLS // 2)])
        def kill_at(slot, moment):
            folder = folders[slot]
            path = os.path.join(folder.path, "killed.csv")
            if os.path.exists(path):
                os.remove(path)
            process = start(folder)
            time.sleep(moment)
            process.send_signal(signal.SIGKILL)
            process.wait()
            process.stderr.close()
            if not os.path.exists(path):
                return "absent", None
            data = folder.read("killed.csv")
            if exact.startswith(data):
                kind = "empty" if not data else "complete" if data == exact else "part"
                return kind, None
            return "garbled", data

        outcomes = []
        with ThreadPoolExecutor(PARALLEL) as pool:
            for start_index in range(0, KILLS, PARALLEL):
                batch = moments[start_index:start_index + PARALLEL]
                outcomes += list(pool.map(kill_at, range(len(batch)), batch))
        counts = {}
        for kind, data in outcomes:
            counts[kind] = counts.get(kind, 0) + 1
        sys.stderr.write("run %.2f s, report from %.2f s; after %d kills: %s\n"
                         % (total, report_start, KILLS, counts))
        for (kind, data), moment in zip(outcomes, moments):
            if kind == "garbled":
                self.fail("killed at %.3f s, the report holds %d bytes that are not a "
                          "prefix of the exact report; its end:\n%s"
                          % (moment, len(data), e2e.show(data[-400:])))
        # The kills did land inside the writing of the report.
        self.assertGreaterEqual(counts.get("part", 0), 5, counts)


if __name__ == "__main__":
    e2e.main()
