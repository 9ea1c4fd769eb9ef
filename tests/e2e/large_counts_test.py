"""End to end, long-running: a bin that receives more than 2^31 - 1 fragments
prints its exact count. One enzyme A cutting after every A of 26,843,600 lines
of 80 A's gives 2,147,488,000 fragments of length 1 in bin 0, all Same.

Release only: it digests 2.1 GB (about half a minute); it skips itself under the
sanitizers and where the disk has no room for the file."""

import os
import shutil
import unittest

import e2e_support as e2e

LINES = 26843600
FRAGMENTS = LINES * 80


@unittest.skipIf(os.environ.get("TORVAPEX_SANITIZED") == "1",
                 "2.1 GB through the instrumented program would take too long")
class LargeCounts(e2e.TestCase):

    def test_a_bin_past_two_to_the_31_fragments_prints_its_exact_count(self):
        if shutil.disk_usage(self.folder.path).free < 6 * 10**9:
            self.skipTest("no room for a 2.2 GB genome")
        line = b"A" * 80 + b"\n"
        chunk = line * 100000
        with open(os.path.join(self.folder.path, "a.fa"), "wb") as genome:
            genome.write(b">all A\n")
            for _ in range(LINES // 100000):
                genome.write(chunk)
            genome.write(line * (LINES % 100000))
        answers = ("\n\na.fa\na.csv\n\n\n1\nA\nA\n1\ny\n\n")
        out, err, code = e2e.run_piped(self.folder, answers, timeout=600)
        self.assertEqual(code, 0, e2e.show(err))
        self.assertEqual(err, b"")
        lines = self.folder.read("a.csv").split(b"\r\n")
        self.assertEqual(lines[2].split(b",")[1], b" %d " % FRAGMENTS)
        self.assertEqual(lines[4].split(b",")[1], b" %d " % FRAGMENTS)
        self.assertEqual(lines[6].split(b",")[1], b" %d " % FRAGMENTS)


if __name__ == "__main__":
    e2e.main()
