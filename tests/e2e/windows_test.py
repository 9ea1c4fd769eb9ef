"""End to end, the Windows build under wine: the failure and critical dialogs as
real message boxes on the X display (found by caption with xdotool and answered
by key) and on the console where there is no display, the program folder, the
'/' in names, and a genome of more than 4 GB read whole by the 32-bit program.

Run by scripts/windows_suite.sh, which starts the display and the wine server.
"""

import os
import re
import resource
import signal
import subprocess
import tempfile
import time

import e2e_support as e2e

SMALL = b">r1\nCATGAAAAAATTCC\n"
BOX_TIMEOUT = 30  # seconds to wait for one message box


def edit_names(directory="", input_name="", output_name=""):
    """Answers that edit only the names, then confirm."""
    return ("\n" + directory + "\n" + input_name + "\n" + output_name + "\n"
            + "\n" * 9 + "y\n\n")


def xdotool(*arguments):
    return subprocess.run(["xdotool"] + list(arguments), capture_output=True,
                          timeout=BOX_TIMEOUT, env=e2e.environment(display=True))


class MessageBoxes:
    """The message boxes of one run, answered one after another."""

    def __init__(self, session):
        self.session = session
        self.answered = []  # captions, in order

    def answer(self, caption, key):
        """Waits for a box titled `caption`, answers it with `key` (an xdotool
        key name) and waits until it has gone."""
        pattern = "^%s$" % re.escape(caption)
        deadline = time.monotonic() + BOX_TIMEOUT
        while True:
            found = xdotool("search", "--onlyvisible", "--name", pattern).stdout.split()
            if found:
                break
            if time.monotonic() > deadline or self.session.process.poll() is not None:
                raise AssertionError(
                    "no message box %r after %r; output:\n%s\nerrors:\n%s"
                    % (caption, self.answered, e2e.show(self.session.output),
                       e2e.show(self.session.errors)))
            time.sleep(0.05)
        window = found[0]
        # The box takes the keyboard once it is shown; a key that came too soon
        # (a busy machine) is sent again while the box is still there.
        time.sleep(0.2)
        while True:
            xdotool("key", key)
            resend = time.monotonic() + 2
            while xdotool("getwindowname", window).returncode == 0:
                if time.monotonic() > deadline:
                    raise AssertionError("message box %r stayed after %r"
                                         % (caption, key))
                if time.monotonic() > resend:
                    break
                time.sleep(0.05)
            else:
                break
        self.answered.append(caption)


class BoxRun(e2e.TestCase):
    """A run with the display: the dialogs are message boxes, nothing of them is
    written to the console."""

    def start(self, answers, preexec_fn=None):
        session = e2e.Session(self.folder, display=True, preexec_fn=preexec_fn)
        self.addCleanup(session.kill)
        session.send(answers)
        return session, MessageBoxes(session)

    def finish(self, session):
        out, err, code = session.finish()
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        return out

    def test_missing_input_and_no_ends_without_a_report(self):
        session, boxes = self.start("y\n\n")
        boxes.answer("Unhandled Error #53", "n")
        out = self.finish(session)
        self.assertBytes(out, e2e.screen() + e2e.CONFIRMED, "standard output")
        self.assertEqual(os.listdir(self.folder.path), [e2e.program_name()])

    def test_missing_input_and_yes_goes_on_to_the_reading_loop(self):
        session, boxes = self.start("y\n\n")
        boxes.answer("Unhandled Error #53", "Return")  # Yes, the default button
        for key in ("y", "Return", "y", "y"):
            boxes.answer("Unhandled Error #52", key)
        boxes.answer("Unhandled Error #52", "n")
        out = self.finish(session)
        self.assertNotIn(b"Finished!", out)
        self.assertFalse(self.folder.exists("kelbrant-digested.csv"))

    def test_escape_shows_the_box_again(self):
        # Wine answers Escape with Cancel, which Windows never gives for Yes and
        # No: the same box comes back.
        session, boxes = self.start("y\n\n")
        boxes.answer("Unhandled Error #53", "Escape")
        boxes.answer("Unhandled Error #53", "n")
        self.assertBytes(self.finish(session), e2e.screen() + e2e.CONFIRMED,
                         "standard output")

    def test_missing_report_folder(self):
        self.folder.write("kelbrant.fa", SMALL)
        session, boxes = self.start(edit_names(output_name="missing/report.csv"))
        boxes.answer("Unhandled Error #76", "y")
        boxes.answer("Unhandled Error #52", "y")
        boxes.answer("Unhandled Error #52", "n")
        out = self.finish(session)
        self.assertNotIn(b"Finished!", out)
        self.assertFalse(self.folder.exists("missing"))

    def test_folder_as_input_file(self):
        os.mkdir(os.path.join(self.folder.path, "genome"))
        session, boxes = self.start(edit_names(input_name="genome"))
        boxes.answer("Unhandled Error #70", "n")
        self.assertNotIn(b"Finished!", self.finish(session))

    def test_folder_as_report_file(self):
        self.folder.write("kelbrant.fa", SMALL)
        os.mkdir(os.path.join(self.folder.path, "report"))
        session, boxes = self.start(edit_names(output_name="report"))
        boxes.answer("Unhandled Error #70", "n")
        self.assertNotIn(b"Finished!", self.finish(session))
        self.assertEqual(os.listdir(os.path.join(self.folder.path, "report")), [])

    def test_report_that_cannot_be_written_and_no_keeps_what_was_written(self):
        self.folder.write("kelbrant.fa", SMALL)
        limit = 300  # bytes: inside the report's second line

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        session, boxes = self.start("y\n\n", preexec_fn=limit_file_size)
        boxes.answer("Unhandled Error #75", "n")
        self.assertNotIn(b"Finished!", self.finish(session))
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(SMALL)[:limit], "report")

    def test_critical_dialog_when_a_line_outgrows_the_address_space(self):
        # One line of 3 GB (a hole in the file, read as zero bytes), written
        # straight into the scan window as it is read: the window cannot be
        # had in a 32-bit program's 2 GB. The dialog of the window's place,
        # OK, and the process ends; nothing crashes.
        make_hole_file(os.path.join(self.folder.path, "kelbrant.fa"), 3 << 30, b"")
        session, boxes = self.start("y\n\n")
        boxes.answer("Critical Error #12", "Return")
        out = self.finish(session)
        self.assertNotIn(b"Finished!", out)
        self.assertFalse(self.folder.exists("kelbrant-digested.csv"))


class ConsoleDialogs(e2e.TestCase):
    """Without a display the box cannot be shown: the dialogs fall back to the
    console, exactly as on Linux (the other end-to-end tests run this way)."""

    def test_missing_input_on_the_console(self):
        out, err, code = e2e.run_piped(self.folder, "y\n\n" + "n\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, e2e.dialog(53, 73, "File not found"), "standard error")
        self.assertBytes(out, e2e.screen() + e2e.CONFIRMED, "standard output")

    def test_critical_dialog_on_the_console(self):
        make_hole_file(os.path.join(self.folder.path, "kelbrant.fa"), 3 << 30, b"")
        out, err, code = e2e.run_piped(self.folder, "y\n\n", timeout=120)
        self.assertEqual(code, 0)
        self.assertBytes(err, b"\nCritical Error #12\nOut of memory\nOK? ",
                         "standard error")
        self.assertBytes(out, e2e.screen() + e2e.CONFIRMED, "standard output")


class Names(e2e.TestCase):

    def test_default_input_is_found_beside_the_program(self):
        # Started from a folder that holds a kelbrant.fa of its own.
        elsewhere = tempfile.mkdtemp(prefix="torvapex-elsewhere-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", elsewhere]))
        with open(os.path.join(elsewhere, "kelbrant.fa"), "wb") as f:
            f.write(b">decoy\nGGGG\n")
        self.folder.write("kelbrant.fa", SMALL)
        out, err, code = e2e.run_piped(self.folder, "y\n\n\n", cwd=elsewhere)
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(SMALL), "report")
        self.assertEqual(sorted(os.listdir(elsewhere)), ["kelbrant.fa"])

    def test_slashes_and_backslashes_name_folders(self):
        self.folder.write("data/in/genome.fa", SMALL)
        os.mkdir(os.path.join(self.folder.path, "out"))
        answers = edit_names(directory="data/in", input_name="genome.fa",
                             output_name="../../out\\report.csv") + "\n"
        out, err, code = e2e.run_piped(self.folder, answers)
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertBytes(self.folder.read("out/report.csv"), e2e.expected_report(SMALL),
                         "report")


def make_hole_file(path, hole, tail):
    """A file of `hole` zero bytes that take no room on the disk, then `tail`."""
    with open(path, "wb") as f:
        f.truncate(hole)
        f.seek(hole)
        f.write(tail)


class LargeGenome(e2e.TestCase):

    def test_genome_over_4_gb_reads_whole(self):
        # Lines of 1 MiB of zero bytes (holes, but for the line feed that ends
        # each), then a record whose cuts lie beyond 2^32 bytes and characters.
        line = 1 << 20
        lines = 4200
        path = os.path.join(self.folder.path, "kelbrant.fa")
        tail = b"CATGAAAAAATTCC\n>r2\nAATTGGCATG\n"
        with open(path, "wb") as f:
            f.write(b">big\n")
            for i in range(lines):
                f.seek(5 + (i + 1) * line - 1)
                f.write(b"\n")
            f.write(tail)
        size = os.path.getsize(path)
        self.assertGreater(size, 1 << 32)

        reader = e2e.read_lines

        def model_lines(_data):
            yield b">big"
            zeros = bytes(line - 1)
            for _ in range(lines):
                yield zeros
            yield from reader(tail)

        # The model reads the lines above instead of 4 GB of bytes.
        e2e.read_lines = model_lines
        try:
            expected = e2e.expected_report(None)
        finally:
            e2e.read_lines = reader
        out, err, code = e2e.run_piped(self.folder, "y\n\n\n", timeout=300)
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertIn(e2e.progress(2, ">r2", 10) + e2e.FINISHED, out)
        self.assertBytes(self.folder.read("kelbrant-digested.csv"), expected, "report")
        # The first fragment is longer than 2^32.
        self.assertIn(b",> 1000 \r\nSame overhang:", expected)
        self.assertIn((" %d " % ((line - 1) * lines + 4)).encode(), expected)


if __name__ == "__main__":
    e2e.main()
