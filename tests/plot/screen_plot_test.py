"""tools/torvapex-plot --screen on tables that torvapex-screen writes at test time:
the exit code, a PNG of the asked size whose cells are coloured, the best pairs
marked and named in what it prints, and the refusal of a malformed table.

    screen_plot_test.py PATH/TO/torvapex-screen

Python 3 standard library only; the tool draws with its own interpreter.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from plot_test import plot, read_png, rgba, TOOL, TOOL_TIMEOUT  # noqa: E402

SAMPLE = os.path.join(SOURCE, "data", "kelbrant.fa")
SCREEN = None
ENZYMES = "NlaIII,MluCI,EcoRI,MseI,MspI,HaeIII"
# The colour map's ends (viridis): the least and the most fragments.
LOWEST, HIGHEST = "#440154", "#fde725"


def run_tool(folder, *arguments):
    done = subprocess.run([TOOL] + list(arguments), capture_output=True, cwd=folder,
                          timeout=TOOL_TIMEOUT)
    return done.stdout.decode(), done.stderr.decode(), done.returncode


def close_pixels(pixels, colour, spread=6):
    """Pixels within `spread` of `colour` in each channel (the drawing's edges are
    smoothed)."""
    want = rgba(colour)
    return sum(n for value, n in pixels.items()
               if all(abs(value[i] - want[i]) <= spread for i in range(3)))


class ScreenPicture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.table = os.path.join(self.folder, "screen.tsv")
        # Another processor's build runs under its emulator.
        runner = os.environ.get("TORVAPEX_RUNNER", "").split()
        done = subprocess.run(runner + [SCREEN, SAMPLE, "--enzymes", ENZYMES, "--window",
                               "100-600", "-o", self.table, "--quiet"],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.table) as f:
            lines = [l.rstrip("\n").split("\t") for l in f if not l.startswith("#")]
        header = lines[0]
        self.rows = [dict(zip(header, l)) for l in lines[1:]]

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_heat_map_with_the_best_pairs_marked(self):
        picture = os.path.join(self.folder, "map.png")
        out, err, code = run_tool(self.folder, "--screen", self.table, "-o", picture,
                                  "--size", "800x700")
        self.assertEqual((code, err), (0, ""))
        lines = out.splitlines()
        self.assertEqual(lines[0], "Picture: %s" % picture)
        # The five best pairs by the table's rank, in rank order, with their counts.
        best = sorted(self.rows, key=lambda r: int(r["rank"]))[:5]
        self.assertEqual(lines[1:], ["  %s. %s+%s: %s different-end fragments"
                                     % (r["rank"], r["first"], r["second"],
                                        r["diff_fragments"]) for r in best])
        width, height, pixels = read_png(picture)
        self.assertEqual((width, height), (800, 700))
        # 15 pairs of 6 enzymes, drawn on both sides of the diagonal: the least and
        # the most fragments take the colour map's ends (in cells and the bar).
        counts = [int(r["diff_fragments"]) for r in self.rows]
        self.assertEqual(len(counts), 15)
        self.assertGreater(max(counts), min(counts))
        self.assertGreater(close_pixels(pixels, LOWEST), 2000)
        self.assertGreater(close_pixels(pixels, HIGHEST), 2000)

    def test_default_picture_beside_the_table(self):
        out, err, code = run_tool(self.folder, "--screen", self.table)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Picture: %s\n" % os.path.join(self.folder,
                                                                        "screen.png")))
        self.assertEqual(read_png(os.path.join(self.folder, "screen.png"))[:2],
                         plot.DEFAULT_SIZE)

    def test_malformed_tables_are_refused(self):
        with open(self.table) as f:
            good = f.read().splitlines(True)
        body = [l for l in good if not l.startswith("#")]
        cases = [
            ("empty", "", "line 1: missing: the file is empty"),
            ("a report", "Fragment size distribution for double digest with: , A\r\n",
             "line 1: not the header of a torvapex-screen table"),
            ("a word for a count", body[0] + body[1].replace(
                "\t%s\t" % self.rows[0]["diff_fragments"], "\tmany\t", 1),
             "line 2: not a row of the table"),
            ("a row cut short", body[0] + body[1] + body[2].split("\t", 3)[0] + "\n",
             "line 3: not a row of the table"),
        ]
        for name, text, said in cases:
            with self.subTest(name=name):
                path = os.path.join(self.folder, "bad.tsv")
                with open(path, "w") as f:
                    f.write(text)
                picture = os.path.join(self.folder, "bad.png")
                out, err, code = run_tool(self.folder, "--screen", path, "-o", picture)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(err, "torvapex-plot: %s: %s\n" % (path, said))
                self.assertFalse(os.path.exists(picture))

    def test_report_options_are_refused(self):
        out, err, code = run_tool(self.folder, "--screen", self.table, "--window",
                                  "300-400")
        self.assertEqual(code, 2)
        self.assertIn("--window and --log are for a report", err)


if __name__ == "__main__":
    SCREEN = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)
