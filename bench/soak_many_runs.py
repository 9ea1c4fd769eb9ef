#!/usr/bin/env python3
"""Many runs in one execution: the program digests the bundled sample genome
10,000 times in one execution, its answers coming through a pipe, and the peak
resident memory (VmHWM of /proc/PID/status) is read after 10, 1,000 and 10,000
runs. The answers are handed over in batches, and each reading is taken while
the program waits for the next batch, so it belongs exactly to that many runs.
Memory must not grow with the runs beyond noise: the exit code is 1 when the
peak after the last batch exceeds the peak after the first by more than
--noise-kb (default 512).

    python3 bench/soak_many_runs.py [build/torvapex] [--runs 10,1000,10000]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/torvapex")
    parser.add_argument("--runs", default="10,1000,10000")
    parser.add_argument("--noise-kb", type=int, default=512)
    args = parser.parse_args()
    checkpoints = [int(n) for n in args.runs.split(",")]

    here = os.path.dirname(os.path.abspath(__file__))
    folder = tempfile.mkdtemp(prefix="torvapex-soak-")
    try:
        binary = os.path.join(folder, "torvapex")
        shutil.copy2(args.binary, binary)
        shutil.copy2(os.path.join(here, "..", "data", "kelbrant.fa"), folder)
        process = subprocess.Popen([binary], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, cwd=folder)
        finished = 0
        tail = b""
        done = 0
        began = time.monotonic()
        print("%8s %12s %12s %10s" % ("runs", "VmHWM kB", "VmRSS kB", "seconds"))
        readings = []
        for target in checkpoints:
            # "y", Enter to start, Enter at the finish: one run.
            process.stdin.write(b"y\n\n\n" * (target - done))
            process.stdin.flush()
            done = target
            while finished < target:
                chunk = os.read(process.stdout.fileno(), 1 << 16)
                if not chunk:
                    raise SystemExit("the program ended after %d runs" % finished)
                data = tail + chunk
                finished += data.count(b"Finished!")
                tail = data[-8:]
            # The last run's finish Enter is in the pipe: wait for the review
            # screen's question, where the program waits for the next batch.
            while not tail.endswith(b"]? "):
                chunk = os.read(process.stdout.fileno(), 1 << 16)
                if not chunk:
                    raise SystemExit("the program ended")
                tail = (tail + chunk)[-8:]
            fields = status(process.pid)
            hwm = int(fields["VmHWM"].split()[0])
            rss = int(fields["VmRSS"].split()[0])
            readings.append(hwm)
            print("%8d %12d %12d %10.1f" % (target, hwm, rss,
                                            time.monotonic() - began), flush=True)
        process.stdin.close()
        process.wait()
        report = os.path.join(folder, "kelbrant-digested.csv")
        print("exit code %d; report %d bytes" % (process.returncode,
                                                os.path.getsize(report)))
        growth = readings[-1] - readings[0]
        print("growth of the peak from %d to %d runs: %d kB"
              % (checkpoints[0], checkpoints[-1], growth))
        return 1 if growth > args.noise_kb or process.returncode != 0 else 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
