"""End to end, through pipes: hostile names and contents, standard input that ends
at every kind of prompt, writes that fail part way through the report, a file
emptied between two runs, a line of 100 MB, 50 enzymes with overlapping and
duplicate sites, and the extreme bin settings. Every run has a time limit; the
exact dialogs on standard error, the exit code and every byte left on the disk
are checked."""

import os
import random
import resource
import signal
import unittest

import e2e_support as e2e

SMALL = b">r1\nCATGAAAAAATTCC\n"
QUESTION = b"Are the current working parameters good (y/n) .. [ n ]? "


def run(folder, answers, timeout=60, preexec_fn=None):
    """The program with `answers` as its whole standard input, ended after
    `timeout` seconds at the latest (a hang fails the test)."""
    return e2e.run_piped(folder, answers, preexec_fn=preexec_fn, timeout=timeout)


def edit(directory="", input_name="", output_name="", bin_size="", maximum="",
         count="", rows=None, confirm=True):
    """Answers that open the editing dialogue, give the values (empty keeps one),
    and confirm. `rows` are (name, site, offset) answers for every row asked; by
    default Enter for the two default rows."""
    answers = "\n" + "".join(v + "\n" for v in (directory, input_name, output_name,
                                                bin_size, maximum, count))
    for name, site, offset in rows if rows is not None else [("", "", "")] * 2:
        answers += name + "\n" + site + "\n" + offset + "\n"
    return answers + ("y\n\n" if confirm else "")


def listing(folder):
    """Every file and folder below the program's folder, with file sizes."""
    found = []
    for root, dirs, files in os.walk(folder.path):
        for name in dirs + files:
            full = os.path.join(root, name)
            size = "" if os.path.isdir(full) else os.path.getsize(full)
            found.append((os.path.relpath(full, folder.path), size))
    return sorted(found)


def report_steps(names, d):
    """The report's write steps in order, as (statement number, bytes written)."""
    def cell(value):
        return (",%s " % e2e.number(value)).encode("latin-1")
    steps = [(370, b"Fragment size distribution for double digest with: ")]
    steps += [(372, b" , " + n.encode("latin-1")) for n in names]
    steps += [(374, b", enzyme(s)\r\n"), (376, b"Categories: ")]
    steps += [(378, cell(b * d.bin_size)) for b in range(d.last_regular + 1)]
    steps.append((380, (",>%s \r\n" % e2e.number(d.maximum)).encode("latin-1")))
    for label, statement, column in ((b"Same overhang: ", 383, 0),
                                     (b"Different overhang: ", 385, 1)):
        steps.append((statement, label))
        steps += [(388, cell(row[column])) for row in d.counts]
        steps.append((390, b"\r\n"))
    for label, statement, column in ((b"Sum of same overhang segments: ", 395, 0),
                                     (b"Sum of different overhang segments: ", 397, 1),
                                     (b"Sum of all segments: ", 399, 2)):
        steps.append((statement, label))
        steps += [(402, cell(row[column])) for row in d.sums]
        steps.append((404, b"\r\n"))
    return steps


class Names(e2e.TestCase):
    """Input and report names that cannot be opened: the dialog of the open, and
    nothing created, changed or removed on the disk."""

    def test_names_that_cannot_be_opened(self):
        cases = [
            # (what, input name, output name, made beside the program (None for a
            # folder), failure, statement, text)
            ("input is a folder", "genome", "", {"genome": None}, 70, 73,
             "Permission denied"),
            ("input in a missing folder", "missing/genome.fa", "", {}, 76, 73,
             "Path not found"),
            ("input below a regular file", "kelbrant.fa/genome.fa", "", {}, 76, 73,
             "Path not found"),
            ("input below a regular file, backslash", "kelbrant.fa\\genome.fa", "", {},
             76, 73, "Path not found"),
            # The system would take the name only up to the NUL and open "a".
            ("input name holding a NUL byte", "a\x00b", "", {"a": SMALL}, 53, 73,
             "File not found"),
            ("report is a folder", "", "report", {"report": None}, 70, 368,
             "Permission denied"),
            ("report in a missing folder", "", "missing/report.csv", {}, 76, 368,
             "Path not found"),
            ("report below a regular file", "", "kelbrant.fa/report.csv", {}, 76, 368,
             "Path not found"),
            ("report name holding a NUL byte", "", "a\x00b", {"a": b"kept"}, 53, 368,
             "File not found"),
        ]
        for what, input_name, output_name, made, failure, statement, text in cases:
            with self.subTest(what):
                folder = e2e.ProgramFolder()
                self.addCleanup(folder.remove)
                folder.write("kelbrant.fa", SMALL)
                for name, data in made.items():
                    if data is None:
                        os.mkdir(os.path.join(folder.path, name))
                    else:
                        folder.write(name, data)
                before = listing(folder)
                out, err, code = run(folder, edit(input_name=input_name,
                                                  output_name=output_name) + "n\n")
                self.assertEqual(code, 0, what)
                self.assertBytes(err, e2e.dialog(failure, statement, text), what)
                self.assertNotIn(b"Finished!", out, what)
                self.assertEqual(listing(folder), before, what)
                for name, data in made.items():
                    if data is not None:
                        self.assertBytes(folder.read(name), data, what)

    @unittest.skipIf(e2e.WINDOWS_BUILD, "no /dev/full on Windows")
    def test_report_on_a_full_device_with_yes_to_every_dialog(self):
        self.folder.write("kelbrant.fa", SMALL)
        os.symlink("/dev/full", os.path.join(self.folder.path, "full.csv"))
        steps = report_steps(["NlaIII", "MluCI"], e2e.Distribution(5, 10))
        answers = edit(output_name="full.csv", maximum="10") + "y\n" * len(steps)
        out, err, code = run(self.folder, answers)
        self.assertEqual(code, 0)
        expected = b"".join(e2e.dialog(75, s, "Path/File access error") for s, _ in steps)
        self.assertBytes(err, expected, "standard error")
        # The run goes on after every Yes and finishes; the finish prompt then
        # meets the end of the input.
        self.assertTrue(out.endswith(e2e.FINISHED), e2e.show(out[-300:]))


class FailingWrites(e2e.TestCase):
    """The report's file may grow only to a limit: whatever the answers, the file
    holds exactly the bytes written before the failure, and the dialogs name
    the step that failed and every later one."""

    def test_the_report_holds_only_what_was_written_before_the_failure(self):
        self.folder.write("kelbrant.fa", SMALL)
        d = e2e.digest(SMALL, e2e.DEFAULT_ENZYMES, 5, 10)
        steps = report_steps(["NlaIII", "MluCI"], d)
        expected = b"".join(data for _, data in steps)
        self.assertBytes(expected, e2e.report(["NlaIII", "MluCI"], d), "model of the steps")
        # A limit at the first byte of each kind of step and one byte into it.
        starts, offset, seen = [], 0, set()
        for statement, data in steps:
            if statement not in seen:
                seen.add(statement)
                starts += [offset, offset + 1]
            offset += len(data)
        starts.append(len(expected) - 1)
        for limit in starts:
            failing = next(i for i, end in enumerate(self._ends(steps)) if end > limit)
            for answer in ("y", "n"):
                with self.subTest(limit=limit, answer=answer):
                    folder = e2e.ProgramFolder()
                    self.addCleanup(folder.remove)
                    folder.write("kelbrant.fa", SMALL)
                    dialogs = len(steps) - failing if answer == "y" else 1
                    answers = edit(maximum="10") + (answer + "\n") * dialogs

                    def limit_file_size(limit=limit):
                        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                    out, err, code = run(folder, answers, preexec_fn=limit_file_size)
                    self.assertEqual(code, 0)
                    statements = [s for s, _ in steps[failing:failing + dialogs]]
                    self.assertEqual(e2e.dialogs(err), [(75, s) for s in statements])
                    self.assertBytes(err, b"".join(
                        e2e.dialog(75, s, "Path/File access error") for s in statements),
                        "standard error")
                    self.assertBytes(folder.read("kelbrant-digested.csv"), expected[:limit],
                                     "report at limit %d" % limit)
                    self.assertEqual(b"Finished!" in out, answer == "y")

    @staticmethod
    def _ends(steps):
        end = 0
        for _, data in steps:
            end += len(data)
            yield end


class EndOfInput(e2e.TestCase):
    """Standard input that ends at any prompt ends the program at once with exit
    code 0: nothing more is written, and no report appears unless its run got
    that far."""

    def test_input_ending_at_each_prompt(self):
        questions = e2e.DEFAULT_DIALOGUE.split(b"? ")
        cases = [
            ("review question", "", False, e2e.screen()),
            ("review question, half an answer", "y", False, e2e.screen()),
        ]
        for i in range(len(questions) - 1):
            # After i answers the dialogue waits at its question i + 1.
            cases.append(("editing question %d" % (i + 1), "\n" + "\n" * i, False,
                          e2e.screen() + b"? ".join(questions[:i + 1]) + b"? "))
        cases += [
            ("confirmation", "y\n", False, e2e.screen() + e2e.CONFIRMED),
            ("finish prompt", "y\n\n", True, None),
            ("review question of the second run", "y\n\n\n", True, None),
        ]
        for what, answers, reported, expected_out in cases:
            with self.subTest(what):
                folder = e2e.ProgramFolder()
                self.addCleanup(folder.remove)
                folder.write("kelbrant.fa", SMALL)
                out, err, code = run(folder, answers, timeout=30)
                self.assertEqual(code, 0, what)
                self.assertBytes(err, b"", what + ": standard error")
                if expected_out is not None:
                    self.assertBytes(out, expected_out, what + ": standard output")
                elif what == "finish prompt":
                    self.assertTrue(out.endswith(e2e.FINISHED), e2e.show(out[-200:]))
                else:
                    self.assertTrue(out.endswith(e2e.FINISHED + e2e.screen()),
                                    e2e.show(out[-200:]))
                self.assertEqual(folder.exists("kelbrant-digested.csv"), reported, what)
                if reported:
                    self.assertBytes(folder.read("kelbrant-digested.csv"),
                                     e2e.expected_report(SMALL), what + ": report")

    def test_input_ending_at_a_failure_dialog(self):
        not_found = e2e.dialog(53, 73, "File not found")
        cases = [
            ("at the dialog", "y\n\n", not_found),
            ("after an answer that is neither yes nor no", "y\n\nmaybe\n",
             not_found + b"Yes/No? "),
            ("at the second dialog", "y\n\ny\n",
             not_found + e2e.dialog(52, 77, "Bad file name or number")),
        ]
        for what, answers, expected_err in cases:
            with self.subTest(what):
                folder = e2e.ProgramFolder()
                self.addCleanup(folder.remove)
                out, err, code = run(folder, answers, timeout=30)
                self.assertEqual(code, 0, what)
                self.assertBytes(err, expected_err, what + ": standard error")
                self.assertBytes(out, e2e.screen() + e2e.CONFIRMED, what + ": standard output")
                self.assertEqual(os.listdir(folder.path), [e2e.program_name()], what)


class Contents(e2e.TestCase):
    """Hostile sequence files: each report equals the independent model's, byte
    for byte."""

    def check_report(self, data, answers="y\n\n", enzymes=e2e.DEFAULT_ENZYMES,
                     bin_size=5, maximum=1000, names=None, what="report"):
        self.folder.write("kelbrant.fa", data)
        out, err, code = run(self.folder, answers, timeout=120)
        self.assertEqual(code, 0, what)
        self.assertBytes(err, b"", what + ": standard error")
        self.assertIn(e2e.FINISHED, out, what)
        expected = e2e.report(names or [e.name for e in enzymes],
                              e2e.digest(data, enzymes, bin_size, maximum))
        self.assertBytes(self.folder.read("kelbrant-digested.csv"), expected, what)

    def test_empty_lines_and_a_file_of_only_line_ends(self):
        self.check_report(b"\r\n\n\r\r\n\n\n\r" * 5000, what="only line ends")
        self.check_report(b">r\n\nCATG\n\nCA\n\nTGAATT\r\n\r\n>\n\n\n", what="empty lines")

    def test_nul_high_bytes_and_byte_26(self):
        high = bytes(range(128, 256))
        data = (b">h\x00\xff\n\x00CATG\x00AATT\xffcatg" + high + b"aatt\n"
                + b"CA\x00TG\x1a>after the end marker\nCATGCATGAATT\n")
        self.check_report(data, what="NUL, high bytes and byte 26")
        self.check_report(b"\x1aCATGAATT\n", what="byte 26 first")
        # Every byte value but 26, in random lines and line ends.
        rng = random.Random(26)
        alphabet = bytes(b for b in range(256) if b != 26) + b"ACGTacgt\r\n>" * 20
        noise = bytes(rng.choice(alphabet) for _ in range(200000))
        self.check_report(noise, what="random bytes")

    def test_fifty_enzymes_with_overlapping_and_duplicate_sites(self):
        rng = random.Random(50)
        sites = ["CATG", "AATT", "CATG", "ATGC", "TGCA", "GCATGC", "CA", "A", "TT",
                 "AATT", "GAATTC", "ACGT", "CGCG", "GG", "GATC", "TCGA"]
        enzymes = []
        for i in range(50):
            site = sites[i % len(sites)] if i < 45 else "".join(
                rng.choice("ACGT") for _ in range(rng.randint(1, 6)))
            cut = [0, 1, len(site), len(site) + 3, 2][i % 5]
            enzymes.append(e2e.Enzyme("E%d" % (i + 1), site, cut))
        # A row with an empty site and offset 3 cuts every 3 characters of what
        # the rows before it leave.
        enzymes[47] = e2e.Enzyme("every3", "", 3)
        rows = [(e.name, e.site.lower() if i % 2 else e.site, str(e.cut))
                for i, e in enumerate(enzymes)]
        genome = b"".join(
            b">contig %d\n" % n + b"\n".join(
                bytes(rng.choice(b"ACGTacgt") for _ in range(rng.randint(0, 120)))
                for _ in range(200)) + b"\n"
            for n in range(5))
        self.check_report(genome, answers=edit(count="50", rows=rows), enzymes=enzymes,
                          what="50 enzymes")

    def test_extreme_bin_settings(self):
        with open(os.path.join(source(), "data", "kelbrant.fa"), "rb") as f:
            genome = f.read()
        for bin_size, maximum in ((1, 32767), (32767, 32767), (32767, 1), (1, 1)):
            with self.subTest(bin_size=bin_size, maximum=maximum):
                self.check_report(genome, answers=edit(bin_size=str(bin_size),
                                                       maximum=str(maximum)),
                                  bin_size=bin_size, maximum=maximum,
                                  what="bin size %d, maximum %d" % (bin_size, maximum))


class LongLine(e2e.TestCase):

    def test_one_line_of_100_megabytes(self):
        # One CATG every 100000 characters, then AATT at the very end: the first
        # fragment is 4 long, then 999 of 100000 (Same) and one of 100000
        # (Different), all but the first in the overflow bin.
        period, repeats = 100000, 1000

        def genome(repeats):
            return (b">big\n" + (b"CATG" + b"A" * (period - 4)) * repeats
                    + b"AATT\n")

        def expected(repeats):
            d = e2e.Distribution(5, 1000)
            d.add(4, 0)
            for _ in range(repeats - 1):
                d.add(period, 0)
            d.add(period, 1)
            return e2e.report(["NlaIII", "MluCI"], d)

        # The expectation agrees with the model where the model is quick enough.
        self.assertBytes(e2e.expected_report(genome(3)), expected(3), "model")
        self.folder.write("kelbrant.fa", genome(repeats))
        out, err, code = run(self.folder, "y\n\n", timeout=240)
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertIn(b"Comparing: %d \n" % (period * repeats + 4), out)
        self.assertBytes(self.folder.read("kelbrant-digested.csv"), expected(repeats),
                         "report")


class TwoRuns(e2e.TestCase):

    def test_input_emptied_between_two_runs(self):
        self.folder.write("kelbrant.fa", SMALL)
        session = e2e.Session(self.folder)
        try:
            session.wait_for(QUESTION)
            session.send("y\n\n")
            session.wait_for(e2e.FINISHED)
            self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                             e2e.expected_report(SMALL), "first report")
            self.folder.write("kelbrant.fa", b"")
            session.send("\n")
            session.wait_for(QUESTION, 2)
            session.send("y\n\n")
            session.wait_for(e2e.FINISHED, 2)
            out, err, code = session.finish()
        finally:
            session.kill()
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(b""), "second report")
        self.assertIn(b",> 1000 \r\nSame overhang: , 0 , 0 ",
                      self.folder.read("kelbrant-digested.csv"))


class SanitizedBuild(e2e.TestCase):
    """In the sanitizer build, these tests and every other end-to-end test run
    the instrumented program (they all take the same built binary)."""

    def test_the_binary_under_test_is_the_sanitized_one(self):
        if os.environ.get("TORVAPEX_SANITIZED") != "1":
            self.skipTest("not the sanitizer build")
        with open(self.folder.binary, "rb") as f:
            self.assertIn(b"__asan_init", f.read())


def source():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


if __name__ == "__main__":
    e2e.main()
