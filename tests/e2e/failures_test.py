"""End to end, through pipes: the failure dialogs on standard error, what Yes and No
do, and what is left on the disk."""

import os
import resource
import signal
import unittest

import e2e_support as e2e

SMALL = b">r1\nCATGAAAAAATTCC\n"

NOT_FOUND = e2e.dialog(53, 73, "File not found")
PATH_NOT_FOUND = e2e.dialog(76, 368, "Path not found")


def bad_number(statement):
    return e2e.dialog(52, statement, "Bad file name or number")


def access_error(statement):
    return e2e.dialog(75, statement, "Path/File access error")


# Edits only the output file name (and, when given, the folder and input name).
def edit_names(directory="", input_name="", output_name=""):
    return ("\n" + directory + "\n" + input_name + "\n" + output_name + "\n"
            + "\n" * 9 + "y\n\n")


class Failures(e2e.TestCase):

    def test_missing_input_and_no_ends_without_a_report(self):
        out, err, code = e2e.run_piped(self.folder, "y\n\n" + "n\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, NOT_FOUND, "standard error")
        self.assertBytes(out, e2e.screen() + e2e.CONFIRMED, "standard output")
        self.assertEqual(sorted(os.listdir(self.folder.path)), [e2e.program_name()])

    def test_missing_input_and_yes_goes_on_to_the_reading_loop(self):
        out, err, code = e2e.run_piped(self.folder, "y\n\n" + "y\n" * 5 + "n\n")
        self.assertEqual(code, 0)
        expected = (NOT_FOUND + bad_number(77) + bad_number(78) + bad_number(77)
                    + bad_number(78) + bad_number(77))
        self.assertBytes(err, expected, "standard error")
        self.assertNotIn(b"Finished!", out)
        self.assertFalse(self.folder.exists("kelbrant-digested.csv"))

    def test_missing_report_folder(self):
        self.folder.write("kelbrant.fa", SMALL)
        answers = edit_names(output_name="missing/report.csv") + "y\n" * 3 + "n\n"
        out, err, code = e2e.run_piped(self.folder, answers)
        self.assertEqual(code, 0)
        expected = PATH_NOT_FOUND + bad_number(370) + bad_number(372) + bad_number(372)
        self.assertBytes(err, expected, "standard error")
        self.assertFalse(self.folder.exists("missing"))
        self.assertNotIn(b"Finished!", out)

    def test_missing_report_folder_and_yes_to_every_dialog_finishes_the_run(self):
        self.folder.write("kelbrant.fa", SMALL)
        # Maximum 10: bins 0, 5 and 10 and the overflow bin.
        answers = ("\n" "\n" "\n" "missing/report.csv\n" "\n" "10\n" + "\n" * 7
                   + "y\n\n")
        statements = ([368, 370, 372, 372, 374, 376] + [378] * 3 + [380]
                      + [383] + [388] * 4 + [390] + [385] + [388] * 4 + [390]
                      + [395] + [402] * 4 + [404] + [397] + [402] * 4 + [404]
                      + [399] + [402] * 4 + [404])
        answers += "y\n" * len(statements) + "\n"
        out, err, code = e2e.run_piped(self.folder, answers)
        self.assertEqual(code, 0)
        self.assertEqual(e2e.dialogs(err),
                         [(76, 368)] + [(52, s) for s in statements[1:]])
        # The close does nothing, the run finishes and the screen comes back.
        self.assertTrue(out.endswith(e2e.FINISHED + e2e.screen(
            output_name="missing/report.csv", maximum=10)), e2e.show(out[-600:]))
        self.assertFalse(self.folder.exists("missing"))

    @unittest.skipIf(e2e.WINDOWS_BUILD, "no /dev/full on Windows")
    def test_report_on_a_full_disk(self):
        self.folder.write("kelbrant.fa", SMALL)
        # The folder /dev\ makes the report /dev/full; the input is reached from /dev.
        input_name = "../" + self.folder.path.lstrip("/") + "/kelbrant.fa"
        answers = (edit_names(directory="/dev", input_name=input_name, output_name="full")
                   + "y\n" + "n\n")
        out, err, code = e2e.run_piped(self.folder, answers)
        self.assertEqual(code, 0)
        self.assertBytes(err, access_error(370) + access_error(372), "standard error")
        self.assertIn(b"New working directory .............. [ /dev\\ ]\n", out)
        self.assertIn(b"File: full will be used as output.\n", out)
        self.assertNotIn(b"Finished!", out)

    def test_no_in_the_middle_of_the_report_keeps_every_item_before(self):
        with open(os.path.join(e2e_source(), "data", "kelbrant.fa"), "rb") as f:
            genome = f.read()
        self.folder.write("kelbrant.fa", genome)
        expected = e2e.expected_report(genome)
        limit = 1000  # bytes: the report's second line crosses it

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        out, err, code = e2e.run_piped(self.folder, "y\n\n" + "n\n",
                                       preexec_fn=limit_file_size)
        self.assertEqual(code, 0)
        first_line_end = expected.index(b"\r\n") + 2
        categories_end = expected.index(b",>")
        self.assertTrue(first_line_end < limit < categories_end)
        self.assertBytes(err, access_error(378), "standard error")
        self.assertBytes(self.folder.read("kelbrant-digested.csv"), expected[:limit],
                         "report written before the failure")
        self.assertNotIn(b"Finished!", out)


def e2e_source():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


if __name__ == "__main__":
    e2e.main()
