"""End to end, through pipes: a run with the default parameters, its whole console
transcript and its report byte for byte."""

import os

import e2e_support as e2e

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Record 1: NlaIII cuts at 4 (Same, 4), MluCI at 12 (Different, 8). Record 2, in
# lower case: MluCI cuts at 4 (first fragment, Same, 4); the CATG split over the
# line end is found from the carried text and cut at 10 (Different, 6).
FIXTURE = (b">first record   \n"
           b"CATGAAAAAATTCC\n"
           b">second record, whose header is longer than forty-five characters\n"
           b"aattgg\n"
           b"catgcc\n")

# Typed answers: Enter on the question opens the dialogue, Enter keeps every value,
# y confirms, Enter after the confirmation, Enter after "Finished!".
DEFAULT_RUN = "\n" + e2e.ALL_ENTER_DIALOGUE + "y\n\n" + "\n"


def fixture_report():
    """The expected report of FIXTURE with the defaults, written out by hand."""
    d = e2e.Distribution(5, 1000)
    d.counts[0] = [2, 0]
    d.sums[0] = [8, 0, 8]
    d.counts[1] = [0, 2]
    d.sums[1] = [0, 14, 14]
    return e2e.report(["NlaIII", "MluCI"], d)


class DefaultRun(e2e.TestCase):

    def test_transcript_and_report(self):
        self.folder.write("kelbrant.fa", FIXTURE)
        out, err, code = e2e.run_piped(self.folder, DEFAULT_RUN)
        expected = (e2e.screen() + e2e.DEFAULT_DIALOGUE + e2e.screen() + e2e.CONFIRMED
                    + e2e.progress(2, ">second record, whose header is longer than "
                                   "forty-five characters", 12)
                    + e2e.FINISHED + e2e.screen())
        self.assertBytes(out, expected, "standard output")
        self.assertBytes(err, b"", "standard error")
        self.assertEqual(code, 0)
        expected_report = fixture_report()
        self.assertBytes(self.folder.read("kelbrant-digested.csv"), expected_report, "report")
        # The pieces of the report that the formatter above could get wrong alike.
        lines = expected_report.split(b"\r\n")
        self.assertEqual(lines[0], b"Fragment size distribution for double digest with:  "
                                   b", NlaIII , MluCI, enzyme(s)")
        self.assertTrue(lines[1].startswith(b"Categories: , 0 , 5 , 10 , 15 "))
        self.assertTrue(lines[1].endswith(b", 995 , 1000 ,> 1000 "))
        self.assertTrue(lines[2].startswith(b"Same overhang: , 2 , 0 , 0 "))
        self.assertTrue(lines[3].startswith(b"Different overhang: , 0 , 2 , 0 "))
        self.assertTrue(lines[6].startswith(b"Sum of all segments: , 8 , 14 , 0 "))
        self.assertEqual(lines[2].count(b","), 202)
        self.assertEqual(len(lines), 8)  # seven lines, each ended
        # The model agrees with the hand-made report.
        self.assertBytes(e2e.expected_report(FIXTURE), expected_report, "model report")

    def test_bundled_genome(self):
        with open(os.path.join(SOURCE, "data", "kelbrant.fa"), "rb") as f:
            genome = f.read()
        self.folder.write("kelbrant.fa", genome)
        out, err, code = e2e.run_piped(self.folder, "y\n\n\n")
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        header = e2e.read_lines(genome)[0].decode("latin-1").strip(" ")
        bases = sum(len(line) for line in e2e.read_lines(genome)[1:])
        final = e2e.progress(1, header, bases) + e2e.FINISHED
        self.assertIn(final, out, "the last refresh and the finish")
        self.assertTrue(out.startswith(e2e.screen() + e2e.CONFIRMED))
        self.assertTrue(out.endswith(final + e2e.screen()))
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.expected_report(genome), "report")

    def test_empty_input_still_reports(self):
        self.folder.write("kelbrant.fa", b"")
        out, err, code = e2e.run_piped(self.folder, "y\n\n\n")
        self.assertEqual(code, 0)
        self.assertBytes(out, e2e.screen() + e2e.CONFIRMED + e2e.progress(0, "", 0)
                         + e2e.FINISHED + e2e.screen(), "standard output")
        self.assertBytes(self.folder.read("kelbrant-digested.csv"),
                         e2e.report(["NlaIII", "MluCI"], e2e.Distribution(5, 1000)), "report")


if __name__ == "__main__":
    e2e.main()
