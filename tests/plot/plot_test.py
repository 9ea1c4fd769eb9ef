"""tools/torvapex-plot on reports that the built program writes at test time: the
values it reads, its window sums, its refusal of damaged reports, and the picture.

The expected values come from the end-to-end tests' own model of the digestion
(tests/e2e/e2e_support.py), which keeps every fragment's length, so a window's sums
are checked against the fragments themselves and not against the bins.

Run with the binary as the first argument, like the end-to-end tests. Python 3
standard library only: the tool is loaded for its reading and window functions,
which need no matplotlib, and run as a command (its own interpreter) to draw.
"""

import importlib.machinery
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib
from collections import Counter
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import e2e_support as e2e  # noqa: E402

TOOL = os.path.join(SOURCE, "tools", "torvapex-plot")
TOOL_TIMEOUT = 120  # seconds for one drawing


def load_tool():
    loader = importlib.machinery.SourceFileLoader("torvapex_plot", TOOL)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name,
                                                                             loader))
    loader.exec_module(module)
    return module


plot = load_tool()

with open(os.path.join(SOURCE, "data", "kelbrant.fa"), "rb") as f:
    SAMPLE = f.read()

ONE_ENZYME = [e2e.DEFAULT_ENZYMES[0]]
# A comma typed inside quotes stays in the name, and so does a trailing blank; a "$"
# must not start a formula in the title (an unknown one stops the drawing).
ODD_NAMES = [e2e.Enzyme("Nla,$\\III$", "CATG", 4), e2e.Enzyme("Mlu CI ", "AATT", 0)]


class Recording(e2e.Distribution):
    """The model's distribution, keeping every fragment as (length, category)."""

    def __init__(self, bin_size, maximum):
        super().__init__(bin_size, maximum)
        self.fragments = []

    def add(self, length, category):
        super().add(length, category)
        self.fragments.append((length, category))


# name: (genome, answers, enzymes, bin size, maximum). The answers walk the editing
# dialogue: Enter at the review, Enter for directory and names, bin size, maximum,
# then the enzyme count and Enter for each enzyme's name, site and cut offset.
RUNS = {
    "sample": (SAMPLE, "y\n\n\n", e2e.DEFAULT_ENZYMES, 5, 1000),
    "bins 7/100": (SAMPLE, "\n\n\n\n7\n100\n\n" + "\n" * 6 + "y\n\n\n",
                   e2e.DEFAULT_ENZYMES, 7, 100),
    "one enzyme": (SAMPLE, "\n\n\n\n\n\n1\n" + "\n" * 3 + "y\n\n\n", ONE_ENZYME, 5, 1000),
    "all zero": (b"", "y\n\n\n", e2e.DEFAULT_ENZYMES, 5, 1000),
    "odd names": (SAMPLE, "\n" + "\n" * 6 + '"Nla,$\\III$"\n\n\n' + "Mlu CI \n\n\n"
                  + "y\n\n\n", ODD_NAMES, 5, 1000),
    # The bin size above the maximum: one regular bin, whose size the report hides.
    "bins 10/5": (SAMPLE, "\n\n\n\n10\n5\n\n" + "\n" * 6 + "y\n\n\n",
                  e2e.DEFAULT_ENZYMES, 10, 5),
}

REPORTS = {}  # name: (report bytes, model Recording)
_FOLDER = None


def setUpModule():
    """Runs the program once per report; the reports land in one folder."""
    global _FOLDER
    _FOLDER = tempfile.mkdtemp(prefix="torvapex-plot-")
    for name, (genome, answers, enzymes, bin_size, maximum) in RUNS.items():
        folder = e2e.ProgramFolder()
        try:
            folder.write("kelbrant.fa", genome)
            out, err, code = e2e.run_piped(folder, answers)
            if code != 0 or err:
                raise AssertionError("run %s: exit %d\n%s" % (name, code, e2e.show(err)))
            data = folder.read("kelbrant-digested.csv")
        finally:
            folder.remove()
        with mock.patch.object(e2e, "Distribution", Recording):
            model = e2e.digest(genome, enzymes, bin_size, maximum)
        expected = e2e.report([e.name for e in enzymes], model)
        if data != expected:
            raise AssertionError("run %s: the report is not the model's:\n%s\n%s"
                                 % (name, e2e.show(expected), e2e.show(data)))
        REPORTS[name] = (data, model)


def tearDownModule():
    if _FOLDER:
        shutil.rmtree(_FOLDER, ignore_errors=True)


def report_file(name, data=None, file_name=None):
    """Writes a report (by default the one of run `name`) into a fresh folder of its
    own and returns its path."""
    folder = tempfile.mkdtemp(dir=_FOLDER)
    path = os.path.join(folder, file_name or "kelbrant-digested.csv")
    with open(path, "wb") as f:
        f.write(REPORTS[name][0] if data is None else data)
    return path


def run_tool(*arguments):
    process = subprocess.run([TOOL] + list(arguments), capture_output=True,
                             timeout=TOOL_TIMEOUT, cwd=_FOLDER)
    return (process.stdout.decode("utf-8"), process.stderr.decode("utf-8"),
            process.returncode)


def cells(data, line):
    """The numbers of a report line (1 to 7) split plainly at its commas."""
    return [int(cell) for cell in data.split(b"\r\n")[line - 1].split(b",")[1:]]


def brute_window(model, start, end):
    """Fragments and bases of the fragments with start <= length < end (end None:
    no upper bound), as (same, different, all) each."""
    inside = [(length, category) for length, category in model.fragments
              if length >= start and (end is None or length < end)]
    fragments = [sum(1 for _, c in inside if c == k) for k in (0, 1)]
    bases = [sum(length for length, c in inside if c == k) for k in (0, 1)]
    return (tuple(fragments + [sum(fragments)]), tuple(bases + [sum(bases)]))


class Reading(unittest.TestCase):
    """What the tool reads from the program's reports is what the report says."""

    def test_values_equal_the_reports_cells_and_the_model(self):
        for name, (_, _, enzymes, bin_size, maximum) in RUNS.items():
            with self.subTest(name):
                data, model = REPORTS[name]
                report = plot.parse_report(data)
                self.assertEqual(report.enzymes, [e.name for e in enzymes])
                self.assertEqual(report.maximum, maximum)
                self.assertEqual(report.last_regular_bin, maximum // bin_size)
                self.assertEqual(report.bin_size, bin_size if bin_size <= maximum else None)
                fields = (report.counts_same, report.counts_different, report.sums_same,
                          report.sums_different, report.sums_all)
                for line, values in enumerate(fields, 3):
                    self.assertEqual(values, cells(data, line), "line %d" % line)
                self.assertEqual(report.counts_same, [row[0] for row in model.counts])
                self.assertEqual(report.counts_different, [row[1] for row in model.counts])
                self.assertEqual(report.sums_all, [row[2] for row in model.sums])
                self.assertEqual(sum(report.counts_same) + sum(report.counts_different),
                                 len(model.fragments))

    def test_sample_totals(self):
        report = plot.parse_report(REPORTS["sample"][0])
        self.assertEqual(sum(report.counts_same), 204)
        self.assertEqual(sum(report.counts_different), 152)
        self.assertEqual(sum(report.sums_all), 48402)
        self.assertEqual(report.overflow_start(), 1005)

    def test_bin_lengths(self):
        # Bin b holds b*size to (b+1)*size - 1; the last regular bin reaches past the
        # maximum up to the overflow bin.
        cases = [("sample", 0, (1, 4)), ("sample", 60, (300, 304)),
                 ("sample", 200, (1000, 1004)), ("sample", 201, (1005, None)),
                 ("bins 7/100", 14, (98, 104)), ("bins 7/100", 15, (105, None)),
                 ("bins 10/5", 0, (1, None)), ("bins 10/5", 1, (6, None))]
        for name, b, lengths in cases:
            with self.subTest(name=name, bin=b):
                self.assertEqual(plot.parse_report(REPORTS[name][0]).lengths(b), lengths)


class Window(unittest.TestCase):
    """Window sums against the model's fragments in the summed stretch."""

    # (run, asked window, summed start, summed end or None for the overflow bin,
    #  first bin, last bin, snapped edges)
    CASES = [
        ("sample", (300, 400), 300, 400, 60, 79, ()),
        ("sample", (0, 5), 0, 5, 0, 0, ()),
        ("sample", (1000, 1005), 1000, 1005, 200, 200, ()),
        ("sample", (302, 398), 300, 400, 60, 79, ("lower", "upper")),
        ("sample", (300, 401), 300, 405, 60, 80, ("upper",)),
        ("sample", (4, 6), 0, 10, 0, 1, ("lower", "upper")),
        ("sample", (990, 1010), 990, None, 198, 201, ("upper",)),
        ("sample", (1005, 2000), 1005, None, 201, 201, ("upper",)),
        ("sample", (4000, 5000), 1005, None, 201, 201, ("lower", "upper")),
        ("sample", (0, 100000), 0, None, 0, 201, ("upper",)),
        ("bins 7/100", (49, 105), 49, 105, 7, 14, ()),
        ("bins 7/100", (50, 80), 49, 84, 7, 11, ("lower", "upper")),
        ("bins 7/100", (98, 105), 98, 105, 14, 14, ()),
        ("bins 7/100", (100, 105), 98, 105, 14, 14, ("lower",)),
        ("bins 7/100", (0, 106), 0, None, 0, 15, ("upper",)),
        ("one enzyme", (300, 400), 300, 400, 60, 79, ()),
        ("all zero", (302, 398), 300, 400, 60, 79, ("lower", "upper")),
    ]

    def test_sums_and_snapping(self):
        for name, asked, start, end, first, last, snapped in self.CASES:
            with self.subTest(name=name, window=asked):
                data, model = REPORTS[name]
                window = plot.window_sums(plot.parse_report(data), *asked)
                self.assertEqual((window.start, window.end), (start, end))
                self.assertEqual((window.first, window.last), (first, last))
                self.assertEqual(window.snapped, bool(snapped))
                notes = " ".join(window.notes)
                for edge in ("lower", "upper"):
                    self.assertEqual(("the %s edge %d" % (edge, asked[edge == "upper"]))
                                     in notes, edge in snapped, notes)
                fragments, bases = brute_window(model, start, end)
                self.assertEqual(window.fragments, fragments)
                self.assertEqual(window.bases, bases)

    def test_sample_window_sums_are_not_trivial(self):
        # The done-when window of the sample holds fragments of both kinds.
        data, model = REPORTS["sample"]
        window = plot.window_sums(plot.parse_report(data), 300, 400)
        self.assertEqual(window.fragments, (8, 7, 15))
        self.assertEqual(window.bases, (2828, 2387, 5215))

    def test_printed_sums(self):
        for asked, snapped_text in ((("300", "400"), None),
                                    (("302", "398"), "snapped to whole bins: 300-400 "
                                                     "bases (lengths 300 to 399, bins "
                                                     "60 to 79 of 5 bases).")):
            with self.subTest(asked=asked):
                path = report_file("sample")
                out, err, code = run_tool(path, "--window", "-".join(asked))
                self.assertEqual((code, err), (0, ""))
                lines = out.splitlines()
                self.assertEqual(lines[0], "Picture: " + path[:-4] + ".png")
                if snapped_text:
                    self.assertIn(snapped_text, lines[1])
                    self.assertIn("Snapped: the lower edge 302 falls inside bin 60 (300 to "
                                  "304 bases): the window starts at 300.", out)
                    self.assertIn("Snapped: the upper edge 398 falls inside bin 79 (395 to "
                                  "399 bases): the window ends at 400.", out)
                else:
                    self.assertEqual(lines[1], "Window 300-400 bases, on bin edges (lengths "
                                               "300 to 399, bins 60 to 79 of 5 bases).")
                    self.assertNotIn("napped", out)
                rows = {m.group(1): (int(m.group(2)), int(m.group(3))) for m in
                        re.finditer(r"^  (same-end|different-end|all) +(\d+) +(\d+)$",
                                    out, re.M)}
                self.assertEqual(rows, {"same-end": (8, 2828), "different-end": (7, 2387),
                                        "all": (15, 5215)})


def damaged(name, change):
    """The report of run `name` with `change` applied to its list of lines."""
    lines = REPORTS[name][0].split(b"\r\n")[:7]
    change(lines)
    return b"".join(line + b"\r\n" for line in lines)


def set_cell(line, cell, text):
    """Replaces cell `cell` (1 is the label) of report line `line`."""
    def change(lines):
        parts = lines[line - 1].split(b",")
        parts[cell - 1] = text
        lines[line - 1] = b",".join(parts)
    return change


def drop_line(line):
    return lambda lines: lines.pop(line - 1)


def drop_last_cell(line):
    def change(lines):
        lines[line - 1] = lines[line - 1].rsplit(b",", 1)[0]
    return change


def extra_cell(line):
    def change(lines):
        lines[line - 1] += b", 0 "
    return change


class Refusing(unittest.TestCase):
    """A report that the program would not write is refused with one line that names
    the line and cell, exit code 1, and no picture."""

    def cases(self):
        sample = REPORTS["sample"][0]
        return [
            ("empty file", b"", "line 1: missing: the file is empty"),
            ("line 4 missing", damaged("sample", drop_line(4)),
             'line 4: holds the label of line 5 ("Sum of same overhang segments: "), '
             'not "Different overhang: " (a line is missing?)'),
            ("line 7 missing", damaged("sample", drop_line(7)),
             "line 7: missing (the file ends after line 6)"),
            ("a cell that is not a number", damaged("sample", set_cell(3, 7, b" x ")),
             'line 3, cell 7: " x " is not a number as torvapex writes it (a blank, the '
             'digits, a blank)'),
            ("a cell without its blanks", damaged("sample", set_cell(6, 2, b"8")),
             'line 6, cell 2: "8" is not a number as torvapex writes it (a blank, the '
             'digits, a blank)'),
            ("a cell below zero", damaged("sample", set_cell(4, 2, b"-2 ")),
             "line 4, cell 2: -2 is below zero"),
            ("a line one cell short", damaged("sample", drop_last_cell(4)),
             "line 4, cell 203: missing; line 2 has 202 bins, in cells 2 to 203"),
            ("a line one cell long", damaged("sample", extra_cell(6)),
             "line 6, cell 204: one cell too many; line 2 has 202 bins, in cells 2 to 203"),
            ("line 5 + line 6 is not line 7", damaged("sample", set_cell(7, 3, b" 104 ")),
             "line 7, cell 3: 104 is not line 5 + line 6 (72 + 31 = 103)"),
            ("a sum that its count cannot make", damaged("sample", set_cell(5, 3, b" 7 ")),
             "line 5, cell 3: 7 bases cannot be 9 fragments of 5 to 9 bases (line 3)"),
            ("a broken step of the bins", damaged("sample", set_cell(2, 5, b" 17 ")),
             "line 2, cell 5: 17 breaks the steps of 5 (15 expected)"),
            ("a maximum that does not fit the bins", damaged("sample",
                                                             set_cell(2, 203, b"> 1010 ")),
             "line 2, cell 203: the maximum 1010 does not fit bins of 5 whose last starts "
             "at 1000"),
            ("LF line ends", sample.replace(b"\r\n", b"\n"),
             "line 1: ends in LF without CR (a report's lines end in CR LF)"),
            ("the last line end missing", sample[:-2],
             "line 7: not ended by CR LF (the file ends inside it)"),
            ("text after line 7", sample + b"\r\n",
             "line 8: there is more after line 7, and a report has seven lines"),
            ("no enzyme", damaged("sample", lambda lines: lines.__setitem__(
                0, b"Fragment size distribution for double digest with: , enzyme(s)")),
             'line 1, cell 2: no enzyme: the label is to be followed by " , " and a name'),
            ("line 1 cut short", damaged("sample", lambda lines: lines.__setitem__(
                0, lines[0][:-3])),
             'line 1, last cell: does not end in ", enzyme(s)"'),
            ("not a report", b"a,b,c\r\n",
             'line 1, cell 1: does not begin with "Fragment size distribution for double '
             'digest with: "'),
        ]

    def test_damaged_reports(self):
        for name, data, message in self.cases():
            with self.subTest(name):
                path = report_file("sample", data)
                out, err, code = run_tool(path, "--window", "300-400")
                self.assertEqual(err, "torvapex-plot: %s: %s\n" % (path, message))
                self.assertEqual((code, out), (1, ""))
                self.assertFalse(os.path.exists(path[:-4] + ".png"))

    def test_missing_file(self):
        path = os.path.join(_FOLDER, "no such report.csv")
        out, err, code = run_tool(path)
        self.assertEqual(err, "torvapex-plot: %s: cannot read it: No such file or "
                              "directory\n" % path)
        self.assertEqual((code, out), (1, ""))


class CommandLine(unittest.TestCase):
    """Wrong command lines: exit code 2 and the reason on the last line."""

    def test_usage_errors(self):
        sample = report_file("sample")
        single_bin = report_file("bins 10/5")
        cases = [
            ([sample, "--window", "400-300"], "--window 400-300: MAX must be above MIN"),
            ([sample, "--window", "300"],
             '--window "300": give it as MIN-MAX in bases, like 300-400'),
            ([sample, "--size", "100x100"],
             "--size 100x100: from 800x400 to 20000x20000 pixels"),
            ([sample, "-o", os.path.join(_FOLDER, "x.pdf")], "must end in .png or .svg"),
            ([single_bin, "--window", "1-5"],
             "--window: this report has a single regular bin and does not show its size "
             "(only that it exceeds the maximum 5), so no window can be laid on its bins"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments[1:]):
                out, err, code = run_tool(*arguments)
                self.assertEqual((code, out), (2, ""))
                self.assertIn(message, err.splitlines()[-1])


# ---------------------------------------------------------------------------------

def read_png(path):
    """(width, height, a Counter of its RGBA pixel values) of an 8-bit, non-interlaced
    RGB or RGBA PNG, decoded in full so that a damaged file fails."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG: %s" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack(">I", data[pos + 8 + length:
                                                                 pos + 12 + length])[0]:
            raise AssertionError("bad CRC in chunk %r" % kind)
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in (2, 6):
        raise AssertionError("unexpected PNG form %r" % (header,))
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    if len(raw) != height * (stride + 1):
        raise AssertionError("PNG data of %d bytes for %dx%d" % (len(raw), width, height))
    pixels, previous = Counter(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + up) & 255
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 255
            elif kind == 4:
                corner = previous[i - channels] if i >= channels else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else
                                    up if pb <= pc else corner)) & 255
        for i in range(0, stride, channels):
            pixels[bytes(row[i:i + 3]) + (bytes(row[i + 3:i + 4]) or b"\xff")] += 1
        previous = row
    return width, height, pixels


def rgba(colour):
    return bytes.fromhex(colour[1:]) + b"\xff"


class Picture(unittest.TestCase):
    """The picture is written where asked, at the asked size, and shows the bars of
    both kinds and the window."""

    def test_default_name_beside_the_report(self):
        path = report_file("sample")
        out, err, code = run_tool(path)
        picture = os.path.join(os.path.dirname(path), "kelbrant-digested.png")
        self.assertEqual((code, err, out), (0, "", "Picture: %s\n" % picture))
        width, height, _ = read_png(picture)
        self.assertEqual((width, height), plot.DEFAULT_SIZE)

    def test_default_name_of_a_report_not_named_csv(self):
        path = report_file("sample", file_name="digest")
        out, err, code = run_tool(path)
        self.assertEqual((code, err, out), (0, "", "Picture: %s.png\n" % path))

    def draw(self, name, *options):
        picture = os.path.join(tempfile.mkdtemp(dir=_FOLDER), "p.png")
        out, err, code = run_tool(report_file(name), "-o", picture, "--size", "900x450",
                                  *options)
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Picture: %s\n" % picture))
        width, height, pixels = read_png(picture)
        self.assertEqual((width, height), (900, 450))
        return pixels

    def test_png_of_the_asked_size_shows_bars_and_window(self):
        # The legend shows both colours in every picture: a picture without fragments
        # gives the pixels of the legend alone.
        legend = self.draw("all zero")
        self.assertGreater(legend[rgba(plot.SAME_COLOUR)], 0)
        self.assertNotIn(rgba(plot.WINDOW_COLOUR), legend)
        cases = [("sample", ["--window", "302-398"], True, True),
                 ("sample", ["--log"], True, True),
                 ("one enzyme", [], True, False),
                 ("all zero", ["--log", "--window", "0-100"], False, False),
                 ("bins 10/5", [], True, True),
                 ("odd names", [], True, True)]
        for name, options, same_bars, different_bars in cases:
            with self.subTest(name=name, options=options):
                pixels = self.draw(name, *options)
                for colour, bars in ((plot.SAME_COLOUR, same_bars),
                                     (plot.DIFFERENT_COLOUR, different_bars)):
                    count, alone = pixels[rgba(colour)], legend[rgba(colour)]
                    if bars:
                        self.assertGreater(count, alone + 50, colour)
                    else:
                        self.assertEqual(count, alone, colour)
                # The legend's window patch and the shading.
                self.assertEqual(pixels[rgba(plot.WINDOW_COLOUR)] > 1000,
                                 "--window" in options)

    def test_svg_of_the_asked_size(self):
        picture = os.path.join(tempfile.mkdtemp(dir=_FOLDER), "p.svg")
        out, err, code = run_tool(report_file("bins 7/100"), "-o", picture, "--size",
                                  "1000x500", "--window", "50-80")
        self.assertEqual((code, err), (0, ""))
        root = ElementTree.parse(picture).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        # 100 pixels to the inch, 72 points to the inch.
        self.assertEqual((root.get("width"), root.get("height")), ("720pt", "360pt"))
        with open(picture, encoding="utf-8") as f:
            text = f.read()
        for colour in (plot.SAME_COLOUR, plot.DIFFERENT_COLOUR, plot.WINDOW_COLOUR):
            self.assertIn(colour.lower(), text.lower())

    def test_unwritable_picture(self):
        picture = os.path.join(_FOLDER, "no such folder", "p.png")
        out, err, code = run_tool(report_file("sample"), "-o", picture)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err, "torvapex-plot: cannot write %s: No such file or directory\n"
                         % picture)


if __name__ == "__main__":
    e2e.main()
