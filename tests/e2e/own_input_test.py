"""End to end: a report whose name reaches the run's own genome is refused
before anything is emptied, and a closed pipe never ends the program (a report
written into it fails as any failed write; console output into it is dropped)."""

import fcntl
import gzip
import hashlib
import os
import subprocess
import threading
import unittest

import e2e_support as e2e

GENOME = b">r1\nCATGAAAAAATTCC\nAATTCATGGG\n>r2\nCATGCATGAATT\n"
ACCESS_ERROR_AT_OPEN = e2e.dialog(75, 368, "Path/File access error")


def bad_number(statement):
    return e2e.dialog(52, statement, "Bad file name or number")


def edit_names(directory="", input_name="", output_name=""):
    """Edits the folder, the input and the output name, keeps the rest."""
    return ("\n" + directory + "\n" + input_name + "\n" + output_name + "\n"
            + "\n" * 9 + "y\n\n")


def digest_of(data):
    return hashlib.sha256(data).hexdigest()


class OwnInput(e2e.TestCase):
    """Every spelling of the input's own file as the output name: the open of the
    report gives 75 at statement 368; No ends the program, Yes goes on to writes
    that fail (52) and the run finishes without a report; the genome is
    untouched, plain or compressed."""

    def spellings(self):
        self.folder.write("sub/other.txt", b"")
        cases = [("the same name", "", "x.fa"),
                 ("with ./", "", "./x.fa"),
                 ("through a folder and back", "", "sub/../x.fa")]
        if not e2e.WINDOWS_BUILD:
            os.symlink("x.fa", os.path.join(self.folder.path, "link.fa"))
            os.link(os.path.join(self.folder.path, "x.fa"),
                    os.path.join(self.folder.path, "hard.fa"))
            cases += [("a symbolic link", "", "link.fa"),
                      ("a hard link", "", "hard.fa"),
                      ("from another working directory", "sub", "../x.fa")]
        return cases

    def check_refused(self, genome, answer_yes):
        self.folder.write("x.fa", genome)
        before = digest_of(genome)
        for label, directory, output in self.spellings():
            with self.subTest(label):
                input_name = "x.fa" if not directory else "../x.fa"
                answers = edit_names(directory, input_name, output)
                if answer_yes:
                    # Yes at the open, then at each of the 1,227 writes of the
                    # report, which fail for want of the file; then the finish.
                    answers += "y\n" * 1228 + "\n"
                else:
                    answers += "n\n"
                out, err, code = e2e.run_piped(self.folder, answers)
                self.assertEqual(code, 0)
                self.assertTrue(err.startswith(ACCESS_ERROR_AT_OPEN),
                                e2e.show(err))
                self.assertEqual(digest_of(self.folder.read("x.fa")), before)
                if answer_yes:
                    self.assertIn(bad_number(370), err)
                    self.assertEqual(err.count(b"Unhandled Error #"), 1228)
                    self.assertIn(b"Finished!", out)
                else:
                    self.assertEqual(err, ACCESS_ERROR_AT_OPEN)
                    self.assertNotIn(b"Finished!", out)

    def test_no_ends_the_program_and_the_genome_stays(self):
        self.check_refused(GENOME, answer_yes=False)

    def test_yes_finishes_the_run_without_touching_the_genome(self):
        self.check_refused(GENOME, answer_yes=True)

    def test_a_compressed_genome_is_refused_too(self):
        self.check_refused(gzip.compress(GENOME), answer_yes=False)

    def test_another_file_is_written_as_before(self):
        self.folder.write("x.fa", GENOME)
        out, err, code = e2e.run_piped(self.folder, edit_names("", "x.fa", "x.csv"))
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertTrue(self.folder.read("x.csv").startswith(b"Fragment size"))


@unittest.skipIf(e2e.WINDOWS_BUILD, "FIFOs and SIGPIPE are POSIX's")
class ClosedPipe(e2e.TestCase):

    def test_a_report_into_a_pipe_whose_reader_has_gone_fails_as_a_write(self):
        self.folder.write("x.fa", GENOME)
        fifo = os.path.join(self.folder.path, "rep.fifo")
        os.mkfifo(fifo)
        # The pipe is opened here before the program starts, and shrunk to one
        # page: the report (5,465 bytes) cannot all fit in it, so some write of
        # the report comes after the reader has gone, however the two are timed.
        # Read and write at once, the open does not wait for the program.
        pipe = os.open(fifo, os.O_RDWR)
        fcntl.fcntl(pipe, fcntl.F_SETPIPE_SZ, 4096)
        taken = []

        def reader():
            # Takes the first bytes of the report, and leaves.
            data = b""
            while len(data) < 60:
                data += os.read(pipe, 60 - len(data))
            taken.append(data)
            os.close(pipe)

        thread = threading.Thread(target=reader, daemon=True)
        thread.start()
        answers = edit_names("", "x.fa", "rep.fifo") + "n\n"
        out, err, code = e2e.run_piped(self.folder, answers)
        thread.join(10)
        # Not killed by SIGPIPE: the first write after the reader left fails
        # with 75 at its own statement (a write of the report, 370 to 404), and
        # No ends the program as after any failed write.
        self.assertEqual(code, 0, e2e.show(err))
        self.assertTrue(taken and taken[0].startswith(b"Fragment size"), taken)
        self.assertRegex(err, rb"^\nUnhandled Error #75\nLine:(3[7-9]\d|40[0-4])\n"
                              rb"Path/File access error\nContinue\?\nYes/No\? $")
        self.assertNotIn(b"Finished!", out)

    def test_console_output_into_a_closed_pipe_is_dropped(self):
        self.folder.write("x.fa", GENOME)
        answers = edit_names("", "x.fa", "x.csv")
        # Standard output is a pipe that its reader closes after 10 bytes.
        process = subprocess.Popen(e2e.command(self.folder), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=e2e.environment(), cwd=self.folder.path)
        process.stdout.read(10)
        process.stdout.close()
        _, err = process.communicate(answers.encode(), timeout=e2e.RUN_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(err, b"")
        self.assertBytes(self.folder.read("x.csv"), e2e.expected_report(GENOME),
                         "the report")


if __name__ == "__main__":
    e2e.main()
