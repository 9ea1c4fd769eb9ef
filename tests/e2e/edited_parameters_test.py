"""End to end, through pipes: parameters changed in the editing dialogue reach the
review screen and the report, and a second run in the same execution writes the same
report again."""

import e2e_support as e2e

# Enzymes after the edit: row 1 renamed, row 2 kept, row 3 added as GGCC cut after 2.
EDITED_ENZYMES = [e2e.Enzyme("Nla3", "CATG", 4), e2e.Enzyme("MluCI", "AATT", 0),
                  e2e.Enzyme("HaeIII", "GGCC", 2)]

# Bin size 10, maximum 50: bins 0 to 50 and the overflow bin 6.
#   >a  CATG at 1 cuts at 4 (Same, 4); AATT cuts at 12 (Different, 8); GGCC, searched
#       only in what is left, cuts at 14 (Different, 2).
#   >b  GGCC cuts at 2 (Same, 2) and at 29 (Same, 27: bin 20).
#   >c  CATG cuts at 4 (Same, 4) and at 68 (Same, 64: the overflow bin).
GENOME = (b">a\nCATGGGCCAATTGGCCTT\n"
          b">b\nGGCC" + b"A" * 23 + b"GGCC\n"
          b">c\nCATG" + b"A" * 60 + b"CATG\n")

EDITED_REPORT = (
    b"Fragment size distribution for double digest with:  , Nla3 , MluCI , HaeIII, "
    b"enzyme(s)\r\n"
    b"Categories: , 0 , 10 , 20 , 30 , 40 , 50 ,> 50 \r\n"
    b"Same overhang: , 3 , 0 , 1 , 0 , 0 , 0 , 1 \r\n"
    b"Different overhang: , 2 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
    b"Sum of same overhang segments: , 10 , 0 , 27 , 0 , 0 , 0 , 64 \r\n"
    b"Sum of different overhang segments: , 10 , 0 , 0 , 0 , 0 , 0 , 0 \r\n"
    b"Sum of all segments: , 20 , 0 , 27 , 0 , 0 , 0 , 64 \r\n")

EDIT_ANSWERS = ("\n"                                      # edit
                "data\n" "genome.fa\n" "digest out.csv\n"  # folder and names
                "10\n" "50\n" "3\n"                       # bins and count
                "Nla3\n" "\n" "\n"                        # row 1: new name
                "\n" "\n" "\n"                            # row 2 unchanged
                "HaeIII\n" "ggcc\n" "2\n")                # row 3

EDIT_DIALOGUE = (
    b"Working directory .................. [ .\\ ]? "
    b"New working directory .............. [ data\\ ]\n"
    b"Input file ......................... [ kelbrant.fa ]? "
    b"New input file ..................... [ genome.fa ]\n"
    b"Output file ........................ [ kelbrant-digested.csv ]? "
    b"New output file .................... [ digest out.csv ]\n"
    b"Fragment length category size ...... [ 5 ]? "
    b"New Fragment length category size .. [ 10 ]\n"
    b"Maximum fragment length category ... [ 1000 ]? "
    b"New maximum fragment length category [ 50 ]\n"
    b"Number of enzymes (1 to 50) ........ [ 2 ]? "
    b"New number of enzymes .............. [ 3 ]\n"
    b"Enzyme( 1 )= NlaIII - CATG  .. with cut offset position  4 \n"
    b"Enzyme( 1 ) Name ........ [ NlaIII ]? "
    b"Enzyme( 1 ) Sequence .... [ CATG ]? "
    b"Enzyme( 1 ) Cut offset .. [  4  ]? "
    b"Enzyme( 2 )= MluCI -  AATT .. with cut offset position  0 \n"
    b"Enzyme( 2 ) Name ........ [ MluCI ]? "
    b"Enzyme( 2 ) Sequence .... [ AATT ]? "
    b"Enzyme( 2 ) Cut offset .. [  0  ]? "
    b"Enzyme( 3 )=  -   .. with cut offset position  0 \n"
    b"Enzyme( 3 ) Name ........ [  ]? "
    b"Enzyme( 3 ) Sequence .... [  ]? "
    b"Enzyme( 3 ) Cut offset .. [  0  ]? ")

SMALL = b">r1\nCATGAAAAAATTCC\n>r2\ncatgcatg\n"


class EditedParameters(e2e.TestCase):

    def test_edited_parameters_reach_the_screen_and_the_report(self):
        self.folder.write("data/genome.fa", GENOME)
        out, err, code = e2e.run_piped(self.folder, EDIT_ANSWERS + "y\n\n" + "\n")
        edited = e2e.screen(directory="data\\", input_name="genome.fa",
                            output_name="digest out.csv", bin_size=10, maximum=50,
                            enzymes=EDITED_ENZYMES)
        expected = (e2e.screen() + EDIT_DIALOGUE + edited + e2e.CONFIRMED
                    + e2e.progress(3, ">c", 68, "genome.fa", "digest out.csv")
                    + e2e.FINISHED + edited)
        self.assertBytes(out, expected, "standard output")
        self.assertBytes(err, b"", "standard error")
        self.assertEqual(code, 0)
        self.assertBytes(self.folder.read("data/digest out.csv"), EDITED_REPORT, "report")
        self.assertFalse(self.folder.exists("kelbrant-digested.csv"))
        self.assertBytes(e2e.expected_report(GENOME, EDITED_ENZYMES, 10, 50), EDITED_REPORT,
                         "model report")

    def test_second_run_writes_the_same_report_again(self):
        self.folder.write("kelbrant.fa", SMALL)
        session = e2e.Session(self.folder)
        self.addCleanup(session.kill)
        session.send("y\n\n")
        session.wait_for(e2e.FINISHED)
        first = self.folder.read("kelbrant-digested.csv")
        # Longer than the report: the second run must empty the file first.
        self.folder.write("kelbrant-digested.csv", b"x" * 20000)
        session.send("\n")
        session.wait_for(e2e.screen(), 2)
        session.send("y\n\n")
        session.wait_for(e2e.FINISHED, 2)
        second = self.folder.read("kelbrant-digested.csv")
        session.send("\n")
        out, err, code = session.finish()
        self.assertEqual(code, 0)
        self.assertBytes(err, b"", "standard error")
        self.assertBytes(first, e2e.expected_report(SMALL), "first report")
        self.assertBytes(second, first, "second report")
        # Both runs end on the same state: the second started again from record 0.
        run = (e2e.CONFIRMED + e2e.progress(2, ">r2", 8) + e2e.FINISHED)
        self.assertBytes(out, e2e.screen() + run + e2e.screen() + run + e2e.screen(),
                         "standard output")


if __name__ == "__main__":
    e2e.main()
