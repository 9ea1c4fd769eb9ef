"""End to end, names with letters outside ASCII: typed as input and output
names, as the working directory, in the program's own folder, and in an enzyme's
name (which the report keeps byte for byte).

On Linux a name is its bytes: the bytes a UTF-8 terminal sends are the name the
file system shows. On Windows a name's bytes are text in the code page it came
in: piped into a program without a console, the ANSI code page (1252 under
wine's default locale); in a console, the console's input code page, which the
Windows-only cases here set with chcp in a real console (wineconsole on the X
display that scripts/windows_suite.sh starts). Either way the file on the disk
has the name the user sees (here, in UTF-8, as wine writes it), and what the
console shows stays as typed.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import e2e_support as e2e

# Wine writes a name to the disk in the character set of the locale it runs
# in: UTF-8, as the names here are made.
if e2e.WINDOWS_BUILD:
    os.environ["LC_ALL"] = "C.UTF-8"

SMALL = b">r1\nCATGAAAAAATTCC\n"
CONSOLE_TIMEOUT = 60  # seconds for one wineconsole session


def typed(name, code_page=None):
    """The bytes of `name` as the program is given it on pipes: on Windows in
    the ANSI code page (or `code_page`), on Linux in UTF-8, the terminal's."""
    if code_page is None:
        code_page = "cp1252" if e2e.WINDOWS_BUILD else "utf-8"
    return name.encode(code_page)


def answers(directory=b"", input_name=b"", output_name=b"", first_enzyme=b""):
    """Answers (bytes) that edit the names and the first enzyme's name, then
    confirm; Enter keeps every other value."""
    return (b"\n" + directory + b"\n" + input_name + b"\n" + output_name + b"\n"
            + b"\n" * 3 + first_enzyme + b"\n" + b"\n" * 5 + b"y\n\n")


def as_text(data):
    """Bytes in the str form that e2e_support sends (each char one byte)."""
    return data.decode("latin-1")


def enzymes_named(first):
    return [e2e.Enzyme(first, "CATG", 4), e2e.DEFAULT_ENZYMES[1]]


class TypedNames(e2e.TestCase):

    def run_names(self, directory, input_name, output_name, enzyme):
        out, err, code = e2e.run_piped(
            self.folder, as_text(answers(directory, input_name, output_name, enzyme))
            + "\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        return out

    def test_input_output_and_enzyme_names_with_latin_1_letters(self):
        self.folder.write("M\u00fcller.fa", SMALL)
        input_name, output_name = typed("M\u00fcller.fa"), typed("R\u00fcckgabe.csv")
        enzyme = typed("Nla\u00c4")
        out = self.run_names(b"", input_name, output_name, enzyme)
        # The screen shows the names as they were typed.
        self.assertIn(e2e.screen(input_name=as_text(input_name),
                                 output_name=as_text(output_name),
                                 enzymes=enzymes_named(as_text(enzyme))), out)
        self.assertIn(b"Finished!", out)
        # The report is under the name the user sees, and holds the enzyme's
        # name as typed.
        self.assertBytes(self.folder.read("R\u00fcckgabe.csv"),
                         e2e.expected_report(SMALL, enzymes_named(as_text(enzyme))),
                         "report")
        self.assertEqual(sorted(os.listdir(self.folder.path)),
                         sorted([e2e.program_name(), "M\u00fcller.fa",
                                 "R\u00fcckgabe.csv"]))

    def test_working_directory_with_latin_1_letters(self):
        self.folder.write("Gr\u00f6\u00dfen/Ma\u00efs.fa", SMALL)
        out = self.run_names(typed("Gr\u00f6\u00dfen"), typed("Ma\u00efs.fa"),
                             typed("\u00e9t\u00e9.csv"), b"")
        self.assertIn(b"Finished!", out)
        # The report lands in the working directory.
        self.assertBytes(self.folder.read("Gr\u00f6\u00dfen/\u00e9t\u00e9.csv"),
                         e2e.expected_report(SMALL), "report")

    def test_a_program_folder_whose_name_is_outside_the_ansi_code_page(self):
        # Greek and Chinese letters, which no Western code page holds: the
        # program still finds its default input beside itself.
        folder = NamedProgramFolder("\u03a9mega \u57fa\u56e0 M\u00fcller")
        self.addCleanup(folder.remove)
        folder.write("kelbrant.fa", SMALL)
        out, err, code = e2e.run_piped(folder, "y\n\n\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertIn(b"Finished!", out)
        self.assertBytes(folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(SMALL), "report")

    @unittest.skipIf(e2e.WINDOWS_BUILD, "on Windows a name is text, not bytes")
    def test_any_bytes_are_a_name_on_linux(self):
        # Latin-1 bytes, not UTF-8: the file has exactly these bytes as its name.
        name = b"M\xfcller.fa"
        with open(os.path.join(os.fsencode(self.folder.path), name), "wb") as f:
            f.write(SMALL)
        out = self.run_names(b"", name, b"R\xfcckgabe.csv", b"")
        self.assertIn(b"Finished!", out)
        with open(os.path.join(os.fsencode(self.folder.path), b"R\xfcckgabe.csv"),
                  "rb") as f:
            self.assertBytes(f.read(), e2e.expected_report(SMALL), "report")


def system_path(path):
    """A full path as the program's system writes it: under wine, the Unix
    root is drive Z:."""
    return "Z:" + path.replace("/", "\\") if e2e.WINDOWS_BUILD else path


class WhereFilesAre(e2e.TestCase):
    """What the Windows README.txt (and README.md) tell a user about names."""

    def test_a_full_path_typed_as_the_input_name_is_not_found(self):
        # It is read inside the working directory (.\), where no such folder is.
        path = self.folder.write("genome.fa", SMALL)
        out, err, code = e2e.run_piped(self.folder, as_text(answers(
            b"", system_path(path).encode("latin-1"))) + "n\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, e2e.dialog(76, 73, "Path not found"), "standard error")
        self.assertNotIn(b"Finished!", out)

    def test_a_folder_path_pasted_with_quotes_is_the_working_directory(self):
        # The quotes that Explorer's "Copy as path" puts around a path with a
        # space are taken off; the report lands in that folder.
        self.folder.write("My Data/genome.fa", SMALL)
        folder = system_path(os.path.join(self.folder.path, "My Data"))
        out, err, code = e2e.run_piped(self.folder, as_text(answers(
            ('"%s"' % folder).encode("latin-1"), b"genome.fa")) + "\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertIn(e2e.screen(directory=folder + "\\", input_name="genome.fa"), out)
        self.assertBytes(self.folder.read("My Data/kelbrant-digested.csv"),
                         e2e.expected_report(SMALL), "report")

    def test_a_second_genome_overwrites_the_first_report(self):
        other = SMALL + b">r2\nAATTCATG\n"
        self.folder.write("kelbrant.fa", SMALL)
        self.folder.write("other.fa", other)
        out, err, code = e2e.run_piped(self.folder, "y\n\n\n" + as_text(
            answers(b"", b"other.fa")) + "\n")
        self.assertEqual(code, 0)
        self.assertEqual(out.count(b"Finished!"), 2)
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(other), "report")

    def test_a_comma_typed_in_a_name_is_dropped_unless_the_name_is_in_quotes(self):
        self.folder.write("ab.fa", SMALL)
        self.folder.write("a,b.fa", SMALL + b">r2\nCATG\n")
        out, err, code = e2e.run_piped(self.folder, as_text(
            answers(b"", b"a,b.fa", b"x,y.csv") + b"\n"
            + answers(b"", b'"a,b.fa"', b'"x,y.csv"') + b"\n"))
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertBytes(self.folder.read("xy.csv"), e2e.expected_report(SMALL),
                         "report of ab.fa")
        self.assertBytes(self.folder.read("x,y.csv"),
                         e2e.expected_report(SMALL + b">r2\nCATG\n"), "report of a,b.fa")


class NamedProgramFolder(e2e.ProgramFolder):
    """A program folder with a name of its own, inside a fresh temporary one."""

    def __init__(self, name):
        self.outer = tempfile.mkdtemp(prefix="torvapex-e2e-")
        self.path = os.path.join(self.outer, name)
        os.mkdir(self.path)
        self.binary = os.path.join(self.path, e2e.program_name())
        shutil.copy2(e2e.binary_path(), self.binary)

    def remove(self):
        shutil.rmtree(self.outer, ignore_errors=True)


# ---------------------------------------------------------------------------------
# Windows: a real console, its input code page set with chcp.

def console_available():
    return (e2e.WINDOWS_BUILD and bool(os.environ.get("DISPLAY"))
            and shutil.which("wineconsole") is not None)


def run_in_console(folder, steps):
    """Runs, in one wineconsole session in `folder`, each (code page, answers)
    step: chcp, then the program with the answers as its standard input and
    its output in files. Returns [(stdout, stderr)] per step, the bytes as the
    program wrote them. The program has a console there, so its names are
    text of the console's input code page."""
    commands = []
    for i, (code_page, data) in enumerate(steps):
        with open(os.path.join(folder.path, "answers%d.txt" % i), "wb") as f:
            f.write(data)
        commands.append("chcp %d >nul & %s <answers%d.txt >out%d.txt 2>err%d.txt"
                        % (code_page, e2e.program_name(), i, i, i))
    subprocess.run(["wineconsole", "cmd", "/c", " & ".join(commands)],
                   cwd=folder.path, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=CONSOLE_TIMEOUT, env=e2e.environment(display=True))
    results = []
    for i in range(len(steps)):
        results.append((e2e.console_bytes(folder.read("out%d.txt" % i)),
                        folder.read("err%d.txt" % i)))
        for stem in ("answers", "out", "err"):
            os.remove(os.path.join(folder.path, "%s%d.txt" % (stem, i)))
    return results


@unittest.skipUnless(console_available(), "Windows build in a wine console only")
class ConsoleNames(e2e.TestCase):

    def test_names_in_the_console_input_code_page(self):
        cases = [
            # (what, code page, input name, output name, first enzyme's name)
            ("a US console", 437, "M\u00fcller.fa", "R\u00fcckgabe.csv", "Nla\u00c4"),
            ("a Western European console", 850, "Gar\u00e7on.fa", "S\u00e6d.csv",
             "Hae\u00d8"),
            ("UTF-8, letters outside the ANSI code page", 65001, "\u03a9mega.fa",
             "\u57fa\u56e0.csv", "\u0394elta"),
            ("UTF-8, a letter outside the 16-bit plane", 65001, "\U0001f9ec.fa",
             "\U0001f9ec.csv", "Mlu"),
        ]
        steps, typed_names = [], []
        for what, code_page, input_name, output_name, enzyme in cases:
            self.folder.write(input_name, SMALL)
            encoding = "cp%d" % code_page if code_page != 65001 else "utf-8"
            names = [name.encode(encoding) for name in (input_name, output_name, enzyme)]
            typed_names.append(names)
            steps.append((code_page, answers(b"", *names) + b"\n"))
        results = run_in_console(self.folder, steps)
        for (what, _, _, output_name, _), (out, err), names in zip(
                cases, results, typed_names):
            with self.subTest(what):
                self.assertBytes(err, b"", "standard error")
                self.assertIn(b"Finished!", out)
                typed_input, typed_output, typed_enzyme = names
                # Shown as typed: the console shows them in its code page.
                self.assertIn(e2e.screen(input_name=as_text(typed_input),
                                         output_name=as_text(typed_output),
                                         enzymes=enzymes_named(as_text(typed_enzyme))),
                              out)
                self.assertBytes(self.folder.read(output_name), e2e.expected_report(
                    SMALL, enzymes_named(as_text(typed_enzyme))), "report")

    def test_a_name_that_is_not_text_of_the_code_page_is_not_found(self):
        # Latin-1 bytes in a UTF-8 console: #53 at the input's open (the box is
        # answered No), and nothing else is opened.
        # The files that the bytes would name read as Latin-1, or with the
        # replacement character for the byte that is not UTF-8.
        self.folder.write("M\u00fcller.fa", SMALL)
        self.folder.write("M\ufffdller.fa", SMALL)
        started = time.monotonic()
        box = BoxAnswerer("Unhandled Error #53", "n")
        box.start()
        try:
            results = run_in_console(self.folder, [
                (65001, answers(b"", b"M\xfcller.fa") + b"\n")])
        finally:
            box.join()
        self.assertTrue(box.answered, "no box within %.0f s"
                        % (time.monotonic() - started))
        out, err = results[0]
        self.assertBytes(err, b"", "standard error")
        self.assertNotIn(b"Finished!", out)
        self.assertFalse(self.folder.exists("kelbrant-digested.csv"))


class BoxAnswerer:
    """Answers the first message box titled `caption` with `key`, on its own
    thread, while a console session runs."""

    def __init__(self, caption, key):
        self.caption, self.key = caption, key
        self.answered = False
        self.thread = threading.Thread(target=self._answer, daemon=True)

    def start(self):
        self.thread.start()

    def join(self):
        self.thread.join(timeout=CONSOLE_TIMEOUT)

    def _xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), capture_output=True,
                              timeout=CONSOLE_TIMEOUT,
                              env=e2e.environment(display=True))

    def _answer(self):
        pattern = "^%s$" % re.escape(self.caption)
        deadline = time.monotonic() + CONSOLE_TIMEOUT
        while time.monotonic() < deadline:
            found = self._xdotool("search", "--onlyvisible", "--name",
                                  pattern).stdout.split()
            if found:
                time.sleep(0.2)
                # Sent again while the box stays (a key that came too soon).
                while self._xdotool("getwindowname", found[0]).returncode == 0:
                    self._xdotool("key", self.key)
                    time.sleep(1)
                self.answered = True
                return
            time.sleep(0.05)


if __name__ == "__main__":
    e2e.main()
