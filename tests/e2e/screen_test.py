#!/usr/bin/python3
"""torvapex-screen as a user runs it: the sample's rows against the main
program's report and a plain tube model, standard input and gzip, and the
error table (exit code, one message naming the file and the reason, nothing
left behind, a genome never overwritten).

    screen_test.py PATH/TO/torvapex-screen PATH/TO/torvapex
"""

import gzip
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

SCREEN = None
# The Windows build, run under wine: no devices or FIFOs of POSIX there.
SCREEN_IS_WINDOWS = any(a.endswith(".exe") for a in sys.argv[1:])
MAIN = None
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                      "kelbrant.fa")
HEADER = ("genome\tfirst\tsecond\tmethod\tdiff_fragments\tdiff_bases\tsame_fragments\t"
          "same_bases\tall_fragments\tall_bases\twindow_share")


def command(program):
    """The Windows build's programs run under wine, another processor's under the
    emulator named by TORVAPEX_RUNNER."""
    if program.endswith(".exe"):
        return ["wine", program]
    return os.environ.get("TORVAPEX_RUNNER", "").split() + [program]


def run(args, stdin=None, cwd=None):
    return subprocess.run(command(SCREEN) + args, input=stdin, capture_output=True,
                          cwd=cwd, timeout=120)


def rows(stdout):
    lines = [l for l in stdout.decode().splitlines() if not l.startswith("#")]
    header = lines[0].split("\t")
    return header, [dict(zip(header, l.split("\t"))) for l in lines[1:]]


def sample_sequence():
    records, current = [], None
    with open(SAMPLE, "rb") as f:
        for line in f.read().decode().splitlines():
            if line.startswith(">"):
                current = []
                records.append(current)
            else:
                current.append(line.upper())
    return ["".join(r) for r in records]


def reverse_complement(site):
    return site[::-1].translate(str.maketrans("ACGT", "TGCA"))


def tube_window(sites, low, high):
    """Every place of both sites on both strands; (diff, same) fragments and bases
    in [low, high)."""
    counts = {"diff": [0, 0], "same": [0, 0]}
    for record in sample_sequence():
        cuts = {}
        for e, (site, offset) in enumerate(sites):
            for strand, (s, cut) in enumerate(((site, offset),
                                               (reverse_complement(site),
                                                len(site) - offset))):
                if strand == 1 and s == site:
                    break
                at = record.find(s)
                while at >= 0:
                    place = at + cut
                    if 0 <= place <= len(record):
                        cuts.setdefault(place, e)
                    at = record.find(s, at + 1)
        ordered = sorted(cuts.items())
        for (p0, e0), (p1, e1) in zip(ordered, ordered[1:]):
            length = p1 - p0
            if low <= length < high:
                kind = "diff" if e0 != e1 else "same"
                counts[kind][0] += 1
                counts[kind][1] += length
    return counts


class SampleRows(unittest.TestCase):
    def test_table_method_row_has_the_main_programs_window_sums(self):
        done = run([SAMPLE, "--method", "table", "--enzymes", "NlaIII,MluCI,EcoRI,MseI",
                    "--window", "300-400"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.decode().startswith("# method table"))
        header, table = rows(done.stdout)
        self.assertEqual("\t".join(header), HEADER + "\trank")
        row = [r for r in table if r["first"] == "NlaIII" and r["second"] == "MluCI"][0]
        self.assertEqual((row["diff_fragments"], row["diff_bases"]), ("7", "2387"))
        self.assertEqual((row["same_fragments"], row["same_bases"]), ("8", "2828"))
        self.assertEqual((row["all_fragments"], row["all_bases"]), ("15", "5215"))
        self.assertEqual(len(table), 6)

    def test_tube_row_matches_the_plain_model(self):
        done = run([SAMPLE, "--enzymes", "NlaIII,MluCI,EcoRI,MseI", "--window", "300-400"])
        self.assertEqual(done.returncode, 0, done.stderr)
        _, table = rows(done.stdout)
        sites = {"NlaIII": ("CATG", 4), "MluCI": ("AATT", 0), "EcoRI": ("GAATTC", 1),
                 "MseI": ("TTAA", 1)}
        for row in table:
            model = tube_window([sites[row["first"]], sites[row["second"]]], 300, 400)
            self.assertEqual((int(row["diff_fragments"]), int(row["diff_bases"])),
                             tuple(model["diff"]), row)
            self.assertEqual((int(row["same_fragments"]), int(row["same_bases"])),
                             tuple(model["same"]), row)

    def test_standard_input_and_gzip_give_the_same_table(self):
        with open(SAMPLE, "rb") as f:
            text = f.read()
        plain = run([SAMPLE, "--enzymes", "NlaIII,MluCI,EcoRI"])
        piped = run(["-", "--enzymes", "NlaIII,MluCI,EcoRI"], stdin=gzip.compress(text))
        self.assertEqual(piped.returncode, 0, piped.stderr)
        self.assertEqual(plain.stdout.replace(SAMPLE.encode(), b"-"), piped.stdout)

    @unittest.skipIf(sys.argv[1].endswith(".exe") if len(sys.argv) > 1 else False,
                     "the main program's console under wine; the unit tests compare "
                     "the reports with the main engine there")
    def test_reports_are_the_main_programs_report_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(MAIN, os.path.join(folder, "torvapex"))
            shutil.copy(SAMPLE, os.path.join(folder, "kelbrant.fa"))
            subprocess.run(command(os.path.join(folder, "torvapex")), input=b"y\n\n\n",
                           capture_output=True, timeout=60)
            with open(os.path.join(folder, "kelbrant-digested.csv"), "rb") as f:
                expected = f.read()
            done = run([SAMPLE, "--method", "table", "--enzymes", "NlaIII,MluCI",
                        "--reports", os.path.join(folder, "reports")])
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, "reports", "NlaIII+MluCI.csv"), "rb") as f:
                self.assertEqual(f.read(), expected)


class Names(unittest.TestCase):
    def test_names_outside_ascii_and_outside_the_code_page(self):
        """A genome, a table and a reports folder named with letters that no
        single-byte code page holds together: the Windows build takes its
        command line wide and opens every name with the wide functions."""
        with tempfile.TemporaryDirectory() as folder:
            genome = os.path.join(folder, "геном-α.fa")
            shutil.copy(SAMPLE, genome)
            out = os.path.join(folder, "таблица-β.tsv")
            reports = os.path.join(folder, "отчёты-γ")
            env = dict(os.environ, LC_ALL="C.UTF-8")
            done = subprocess.run(
                command(SCREEN) + [genome, "--enzymes", "NlaIII,MluCI", "-o", out,
                                   "--reports", reports],
                capture_output=True, timeout=120, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                _, table = rows(f.read())
            self.assertEqual(len(table), 1)
            self.assertEqual(os.path.basename(table[0]["genome"].replace("\\", "/")),
                             "геном-α.fa")
            self.assertEqual(os.listdir(reports), ["NlaIII+MluCI.csv"])
            self.assertEqual(sorted(os.listdir(folder)),
                             sorted(["геном-α.fa", "таблица-β.tsv", "отчёты-γ"]))


class Errors(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.genome = os.path.join(self.folder, "g.fa")
        shutil.copy(SAMPLE, self.genome)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def left(self):
        return sorted(os.listdir(self.folder))

    def test_command_line_faults_exit_2(self):
        cases = [
            (["--no-such-option"], "no-such-option"),
            (["--enzymes", "EcoRJ"], "EcoRI"),
            (["--window", "400-300"], "--window"),
            (["--window", "abc"], "--window"),
            (["--size-model", "normal:350"], "--size-model"),
            (["--size-model", "normal:350,0"], "--size-model"),
            (["-j", "0"], "-j"),
            (["--method", "gel"], "method"),
            (["--samples", "4"], "read-pairs"),
            (["--enzymes", "EcoRI"], "nothing to screen"),
        ]
        for extra, said in cases:
            with self.subTest(extra=extra):
                done = run([self.genome, "-o", os.path.join(self.folder, "out.tsv")] + extra)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(said, done.stderr.decode())
                self.assertEqual(self.left(), ["g.fa"])

    def test_help_and_version_exit_0(self):
        done = run(["--help"])
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"DEPENDS ON THE PAIR'S ORDER", done.stdout)
        self.assertEqual(run(["--version"]).stdout.strip(), b"torvapex-screen 0.1")

    def test_working_failures_exit_1_and_leave_nothing(self):
        damaged = os.path.join(self.folder, "d.fa.gz")
        with open(SAMPLE, "rb") as f:
            packed = gzip.compress(f.read())
        with open(damaged, "wb") as f:
            f.write(packed[:-100])
        bad_enzymes = os.path.join(self.folder, "e.tsv")
        with open(bad_enzymes, "w") as f:
            f.write("name site offset\nX1 GAATTC 1\nX2 GA7TC 1\n")
        out = os.path.join(self.folder, "out.tsv")
        cases = [
            ([os.path.join(self.folder, "missing.fa")], "missing.fa: no such file"),
            ([damaged], "d.fa.gz: damaged compressed data at byte %d" % (len(packed) - 100)),
            ([self.genome, "--enzyme-file", bad_enzymes], "e.tsv:3: "),
            ([self.genome, "--enzyme-file", os.path.join(self.folder, "none.tsv")],
             "none.tsv: no such file"),
            ([self.genome, "--json", os.path.join(self.folder, "no", "such", "x.json")],
             "x.json: "),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                before = self.left()
                done = run(args + ["-o", out])
                self.assertEqual(done.returncode, 1, done.stderr)
                message = done.stderr.decode()
                self.assertIn(said, message)
                self.assertEqual(message.count("\n"), 1, message)
                self.assertEqual(self.left(), before)

    def test_an_output_that_is_a_genome_is_refused(self):
        with open(self.genome, "rb") as f:
            before = f.read()
        link = os.path.join(self.folder, "link.tsv")
        os.link(self.genome, link)
        for out in (["-o", self.genome], ["--json", link]):
            done = run([self.genome] + out)
            self.assertEqual(done.returncode, 2, done.stderr)
            with open(self.genome, "rb") as f:
                self.assertEqual(f.read(), before)

    @unittest.skipIf(SCREEN_IS_WINDOWS, "devices and FIFOs are POSIX's")
    def test_an_output_that_is_no_regular_file_is_written_in_place(self):
        # Renaming a finished file onto /dev/null would replace the device (as
        # root) or fail after the whole screen (as a user); a FIFO's reader
        # would never see the table.
        done = run([self.genome, "-o", os.devnull])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))
        self.assertEqual([n for n in os.listdir("/dev") if ".tmp" in n], [])
        fifo = os.path.join(self.folder, "table.fifo")
        os.mkfifo(fifo)
        taken = []
        reader = threading.Thread(
            target=lambda: taken.append(open(fifo, "rb").read()))
        reader.start()
        done = run([self.genome, "-o", fifo])
        reader.join(60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(taken and taken[0].startswith(b"genome\t"), taken)

    def test_a_closed_standard_output_is_a_failed_write(self):
        reader, writer = os.pipe()
        os.close(reader)
        done = subprocess.run(command(SCREEN) + [self.genome], stdout=writer, stderr=subprocess.PIPE,
                              timeout=60)
        os.close(writer)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"standard output", done.stderr)


if __name__ == "__main__":
    SCREEN, MAIN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
