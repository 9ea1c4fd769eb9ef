"""Shared helpers of the end-to-end tests: a fresh folder with a copy of the binary,
piped and interactive runs with time limits, the console texts of the program, an
independent model of a digestion that gives the expected report, and a readable
dump of expected against actual output on a mismatch.

The binary comes from the first command-line argument or from TORVAPEX_BINARY.
The Windows build (a binary named *.exe) runs under wine (or the program named by
TORVAPEX_RUNNER) and ends its console lines with CR LF, which every run checks and
then turns into the LF of the expected texts, so that the same tests hold for
both builds.
Python 3 standard library only.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

RUN_TIMEOUT = 30  # seconds for one whole run of the program
WAIT_TIMEOUT = 15  # seconds to wait for one piece of interactive output


def _named_binary():
    for argument in sys.argv[1:]:
        if not argument.startswith("-"):
            return argument
    return os.environ.get("TORVAPEX_BINARY", "")


# The Windows build: its console ends lines with CR LF, and the devices of Linux
# (/dev/full) are not files there.
WINDOWS_BUILD = _named_binary().lower().endswith(".exe")
CRLF_CONSOLE = WINDOWS_BUILD or os.environ.get("TORVAPEX_LINE_END") == "crlf"
# The program that runs the binary (none: the binary runs itself).
RUNNER = os.environ.get("TORVAPEX_RUNNER",
                        "wine" if WINDOWS_BUILD and os.name != "nt" else "").split()


def binary_path():
    path = _named_binary()
    if not path:
        raise SystemExit("usage: %s TORVAPEX_BINARY" % sys.argv[0])
    return os.path.abspath(path)


def main():
    """Runs the unittest cases of the calling script, leaving the binary argument
    out of unittest's own argument list."""
    global _BINARY
    _BINARY = binary_path()
    if not os.access(_BINARY, os.X_OK):
        raise SystemExit("not an executable: %s" % _BINARY)
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")])


_BINARY = None


def program_name():
    """The file name of the program in its folder."""
    return os.path.basename(_BINARY)


def command(folder):
    """The command line that starts the program of `folder`."""
    return RUNNER + [folder.binary]


def environment(display=False):
    """The program's environment. Without `display` it has no graphical display,
    so that a system with message boxes shows its dialogs on the console."""
    env = dict(os.environ)
    if not display:
        env.pop("DISPLAY", None)
    return env


def console_bytes(data, what="console output"):
    """The console bytes of a run in the LF form of the expected texts: on a CR LF
    console every LF must follow a CR, and each CR LF becomes an LF."""
    if not CRLF_CONSOLE:
        return data
    at = data.replace(b"\r\n", b"\r\r").find(b"\n")
    if at >= 0:
        raise AssertionError("%s has a line feed without a carriage return at byte "
                             "%d:\n%s" % (what, at, show(data)))
    return data.replace(b"\r\n", b"\n")


class ProgramFolder:
    """A fresh temporary folder holding a copy of the program and its input files.
    The program changes to its own folder, so every relative name lands here."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="torvapex-e2e-")
        self.binary = os.path.join(self.path, program_name())
        shutil.copy2(_BINARY, self.binary)

    def write(self, name, data):
        full = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return full

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.path, name))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def run_piped(folder, answers, preexec_fn=None, cwd=None, timeout=RUN_TIMEOUT,
              display=False):
    """Runs the program with `answers` as its whole standard input. Started from
    another folder (`cwd`, by default the system's temp folder) so that the change
    to the program's own folder is exercised. Returns (stdout, stderr, exit code),
    the console bytes in their LF form (console_bytes)."""
    process = subprocess.run(
        command(folder),
        input=answers.encode("latin-1"),
        capture_output=True,
        timeout=timeout,
        cwd=cwd or tempfile.gettempdir(),
        preexec_fn=preexec_fn,
        env=environment(display),
    )
    return (console_bytes(process.stdout, "standard output"),
            console_bytes(process.stderr, "standard error"), process.returncode)


class Session:
    """The program on pipes, answered step by step: the test waits for a piece of
    output before it sends the next answer."""

    def __init__(self, folder, display=False, preexec_fn=None):
        self.process = subprocess.Popen(
            command(folder),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=tempfile.gettempdir(),
            env=environment(display),
            preexec_fn=preexec_fn,
        )
        self.raw_output = bytearray()
        self.raw_errors = bytearray()
        self.lock = threading.Condition()
        self.readers = [
            threading.Thread(target=self._collect,
                             args=(self.process.stdout, self.raw_output)),
            threading.Thread(target=self._collect,
                             args=(self.process.stderr, self.raw_errors)),
        ]
        for reader in self.readers:
            reader.daemon = True
            reader.start()

    def _collect(self, stream, into):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self.lock:
                if not chunk:
                    self.lock.notify_all()
                    return
                into.extend(chunk)
                self.lock.notify_all()

    @property
    def output(self):
        """Standard output so far, in its LF form."""
        return console_bytes(bytes(self.raw_output), "standard output")

    @property
    def errors(self):
        """Standard error so far, in its LF form."""
        return console_bytes(bytes(self.raw_errors), "standard error")

    def send(self, text):
        self.process.stdin.write(text.encode("latin-1"))
        self.process.stdin.flush()

    def wait_for(self, marker, occurrences=1, timeout=WAIT_TIMEOUT):
        """Waits until standard output holds `marker` (bytes) `occurrences` times."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while self.output.count(marker) < occurrences:
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and not self._alive_readers():
                    raise AssertionError(
                        "no %r (x%d) in the output:\n%s\nerrors:\n%s"
                        % (marker, occurrences, show(self.output), show(self.errors)))
                self.lock.wait(min(left, 0.1))

    def _alive_readers(self):
        return any(reader.is_alive() for reader in self.readers)

    def finish(self):
        """Closes standard input and waits for the end. Returns (stdout, stderr, code)."""
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            code = self.process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        self._close_pipes()
        return self.output, self.errors, code

    def _close_pipes(self):
        for reader in self.readers:
            reader.join(timeout=RUN_TIMEOUT)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._close_pipes()


# ---------------------------------------------------------------------------------
# The program's console texts (a clear through a pipe is one form feed byte).

CLEAR = b"\f"


def number(value):
    """The integer text form, and the single-precision one for whole numbers below
    10 million: a blank before a value of zero or more."""
    return (" %d" % value) if value >= 0 else ("%d" % value)


def left(text, count):
    return "" if count <= 0 else text[:count]


def right(text, count):
    return "" if count <= 0 else text[-count:] if count < len(text) else text


class Enzyme:
    def __init__(self, name, site, cut):
        self.name, self.site, self.cut = name, site, cut
        self.second_site = site[::-1]
        self.second_cut = len(site) - cut
        self.outer = max(self.cut, self.second_cut)


DEFAULT_ENZYMES = [Enzyme("NlaIII", "CATG", 4), Enzyme("MluCI", "AATT", 0)]


def screen(directory=".\\", input_name="kelbrant.fa", output_name="kelbrant-digested.csv",
           bin_size=5, maximum=1000, enzymes=DEFAULT_ENZYMES):
    """The review screen, from its clear to the question."""
    lines = [
        "---------------------------",
        "TORVAPEX 0.1",
        "",
        "Current working parameters:",
        "---------------------------",
        "Working directory .............. [ %s ]" % directory,
        "Input file ..................... [ %s ]" % input_name,
        "Output file .................... [ %s ]" % output_name,
        "Fragment length bin size ....... [%s ]" % number(bin_size),
        "Maximum fragment length bin .... [%s ]" % number(maximum),
        "Number of enzymes (1 to 50) .... [%s ]" % number(len(enzymes)),
    ]
    for i, e in enumerate(enzymes, 1):
        for ends, site, cut in (("5' %s 3'", e.site, e.cut), ("3' %s 5'", e.second_site, e.second_cut)):
            marked = left(site, cut) + "\\" + right(site, len(site) - cut)
            lines.append("Enzyme(%s )= %s - %s with cut offset position %s "
                         % (number(i), e.name, ends % marked, number(cut)))
    lines.append("")
    text = "\n".join(lines) + "\n" + "Are the current working parameters good (y/n) .. [ n ]? "
    return CLEAR + text.encode("latin-1")


CONFIRMED = b"Working parameters are confirmed. Press enter to continue. "
FINISHED = b"Finished!\nPress enter to continue. "

DEFAULT_DIALOGUE = (
    b"Working directory .................. [ .\\ ]? "
    b"Input file ......................... [ kelbrant.fa ]? "
    b"Output file ........................ [ kelbrant-digested.csv ]? "
    b"Fragment length category size ...... [ 5 ]? "
    b"Maximum fragment length category ... [ 1000 ]? "
    b"Number of enzymes (1 to 50) ........ [ 2 ]? "
    b"Enzyme( 1 )= NlaIII - CATG  .. with cut offset position  4 \n"
    b"Enzyme( 1 ) Name ........ [ NlaIII ]? "
    b"Enzyme( 1 ) Sequence .... [ CATG ]? "
    b"Enzyme( 1 ) Cut offset .. [  4  ]? "
    b"Enzyme( 2 )= MluCI -  AATT .. with cut offset position  0 \n"
    b"Enzyme( 2 ) Name ........ [ MluCI ]? "
    b"Enzyme( 2 ) Sequence .... [ AATT ]? "
    b"Enzyme( 2 ) Cut offset .. [  0  ]? "
)

ALL_ENTER_DIALOGUE = "\n" * 12  # every question with the two default enzymes


def progress(record_number, header, characters, input_name="kelbrant.fa",
             output_name="kelbrant-digested.csv"):
    """One refresh of the progress display."""
    return CLEAR + (
        "File: %s will be used as input.\n"
        "File: %s will be used as output.\n"
        "Processing record No.%s  %s...\n"
        "Comparing:%s \n" % (input_name, output_name, number(record_number), header[:45],
                             number(characters))).encode("latin-1")


def dialog(failure, statement, text):
    return ("\nUnhandled Error #%d\nLine:%d\n%s\nContinue?\nYes/No? "
            % (failure, statement, text)).encode("latin-1")


def dialogs(errors):
    """The (failure, statement) pairs of the failure dialogs on standard error."""
    return [(int(a), int(b)) for a, b in
            re.findall(rb"\nUnhandled Error #(\d+)\nLine:(\d+)\n", errors)]


# ---------------------------------------------------------------------------------
# The expected report, from a model of the digestion written separately from the
# program: a sliding window per line, every enzyme in table order consuming it from
# the front, a fragment between two consecutive cuts of a record.

def read_lines(data):
    """The lines of a file as the program reads them: CR, LF, CR LF or LF CR end a
    line, a byte 26 ends the data."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines, i, n = [], 0, len(data)
    while i < n:
        j = i
        while j < n and data[j] not in (10, 13):
            j += 1
        lines.append(data[i:j])
        if j < n:
            pair = 23 - data[j]  # the other line-end byte
            j += 1
            if j < n and data[j] == pair:
                j += 1
        i = j
    return lines


class Distribution:
    def __init__(self, bin_size, maximum):
        self.bin_size, self.maximum = bin_size, maximum
        self.last_regular = maximum // bin_size
        self.overflow = self.last_regular + 1
        self.counts = [[0, 0] for _ in range(self.overflow + 1)]
        self.sums = [[0, 0, 0] for _ in range(self.overflow + 1)]

    def add(self, length, category):
        q = length // self.bin_size
        b = q if q <= self.last_regular else self.overflow
        self.counts[b][category] += 1
        self.sums[b][category] += length
        self.sums[b][2] += length


def digest(data, enzymes, bin_size, maximum):
    d = Distribution(bin_size, maximum)
    chars_read = consumed = last_cut = 0
    carried, last_site = b"", None
    for line in read_lines(data):
        if line[:1] == b">":
            chars_read = consumed = last_cut = 0
            carried, last_site = b"", None
            continue
        line = line.upper()  # bytes.upper changes only a to z
        chars_read += len(line)
        window = carried + line
        for e in enzymes:
            site = e.site.encode("latin-1")
            second = e.second_site.encode("latin-1")
            while window:
                pos = window.find(site) + 1
                if pos == 0:
                    break
                cut = pos + e.outer - 1
                assert cut > 0, "a site that cuts at 0 would never end"
                position = consumed + cut
                different = bool(last_site) and last_site != site and last_site != second
                d.add(position - last_cut, 1 if different else 0)
                last_cut, last_site = position, site
                window = window[cut:]
                consumed += cut
        if chars_read - consumed > len(line):
            consumed = chars_read - len(line)
            carried = line
        else:
            carried = window
    return d


def report(names, d):
    """The seven report lines, CR LF after each."""
    def cells(values):
        return "".join(",%s " % number(v) for v in values)
    lines = [
        "Fragment size distribution for double digest with: "
        + "".join(" , " + n for n in names) + ", enzyme(s)",
        "Categories: " + cells(b * d.bin_size for b in range(d.last_regular + 1))
        + ",>%s " % number(d.maximum),
        "Same overhang: " + cells(row[0] for row in d.counts),
        "Different overhang: " + cells(row[1] for row in d.counts),
        "Sum of same overhang segments: " + cells(row[0] for row in d.sums),
        "Sum of different overhang segments: " + cells(row[1] for row in d.sums),
        "Sum of all segments: " + cells(row[2] for row in d.sums),
    ]
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def expected_report(data, enzymes=DEFAULT_ENZYMES, bin_size=5, maximum=1000):
    return report([e.name for e in enzymes], digest(data, enzymes, bin_size, maximum))


# ---------------------------------------------------------------------------------

def show(data):
    """Bytes made readable: control bytes as escapes, one output line per line."""
    text = data.decode("latin-1")
    out = []
    for line in text.split("\n"):
        out.append("".join(c if " " <= c <= "~" else "\\x%02x" % ord(c) for c in line))
    return "\n".join("    |" + line for line in out)


class TestCase(unittest.TestCase):
    """Adds a byte-exact comparison that dumps both sides, and a fresh folder per
    test."""

    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.remove)

    def assertBytes(self, actual, expected, what):
        if actual == expected:
            return
        at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                  min(len(actual), len(expected)))
        self.fail("%s differs at byte %d (actual %d bytes, expected %d)\n"
                  "--- expected\n%s\n--- actual\n%s"
                  % (what, at, len(actual), len(expected), show(expected), show(actual)))
