/*
 * Runs the digest of an input file into a report, first through digestAndReport alone and then
 * through the whole cycle of runProgram, with files, keyboard and console held in a fake platform.
 * A test puts an input file and scripted answers into the fake, runs the code and compares the
 * report, the console text, the failure dialogs and the number of open handles. The record and the
 * distribution belong to the caller of digestAndReport, so one pair can serve several runs. In
 * these tests runProgram is left through ProcessEnded, when the input is used up or a dialog is
 * answered with No.
 */
#include "driver/program_flow.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "report/progress_display.h"
#include "support/expected_screens.h"
#include "support/fake_platform.h"
#include "textio/console.h"

namespace torvapex {
namespace {

// The default input and report as the fake sees them: ".\" becomes "./".
constexpr char kInputPath[] = "./kelbrant.fa";
constexpr char kReportPath[] = "./kelbrant-digested.csv";

// One record: NlaIII cuts at 4 (first fragment, Same, length 4), MluCI at 12
// (Different, length 8); the last two characters are no fragment.
constexpr char kOneRecord[] = ">r1\nCATGAAAAAATTCC\n";

// Bin size 5, maximum 10: bins 0, 5 and 10 and the overflow bin.
constexpr char kOneRecordReport[] =
    "Fragment size distribution for double digest with:  , NlaIII , MluCI, "
    "enzyme(s)\r\n"
    "Categories: , 0 , 5 , 10 ,> 10 \r\n"
    "Same overhang: , 1 , 0 , 0 , 0 \r\n"
    "Different overhang: , 0 , 1 , 0 , 0 \r\n"
    "Sum of same overhang segments: , 4 , 0 , 0 , 0 \r\n"
    "Sum of different overhang segments: , 0 , 8 , 0 , 0 \r\n"
    "Sum of all segments: , 4 , 8 , 0 , 0 \r\n";

// The 14 is the length of the sequence in kOneRecord, and the header is shown with its ">" in
// front.
constexpr char kOneRecordProgress[] =
    "\f"
    "File: kelbrant.fa will be used as input.\n"
    "File: kelbrant-digested.csv will be used as output.\n"
    "Processing record No. 1  >r1...\n"
    "Comparing: 14 \n";

constexpr char kFinished[] = "Finished!\nPress enter to continue. ";

// The low maximum keeps the report at four columns, so the tests can compare it in full.
WorkingParameters smallBins() {
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.binSize = 5;
  parameters.maxFragmentLength = 10;
  return parameters;
}

// The failure dialogs written to standard error: (failure number, statement
// number).
std::vector<std::pair<int, int>> dialogs(const std::string& errors) {
  // Picks the two numbers out of each dialog: "Unhandled Error #53" followed by "Line:73" gives
  // (53, 73). Order is kept, so the first entry is the first failure shown.
  std::vector<std::pair<int, int>> found;
  const std::string caption = "\nUnhandled Error #";
  for (size_t at = errors.find(caption); at != std::string::npos;
       at = errors.find(caption, at + 1)) {
    const size_t number = at + caption.size();
    const size_t line = errors.find("\nLine:", number);
    if (line == std::string::npos) break;
    // The offset 6 skips the newline and "Line:". The rest of the dialog may follow, because stoi
    // stops at the first character that is not a digit.
    found.emplace_back(std::stoi(errors.substr(number, line - number)),
                       std::stoi(errors.substr(line + 6)));
  }
  return found;
}

TEST(DigestAndReport, WritesTheReportAndClosesIt) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  const WorkingParameters parameters = smallBins();
  SequenceRecord record;
  LengthDistribution distribution;
  digestAndReport(parameters, record, distribution, refreshProgressDisplay);
  flushConsole();
  EXPECT_EQ(fake.state().files[kReportPath], kOneRecordReport);
  EXPECT_EQ(fake.state().openHandles, 0) << "a file was left open";
  EXPECT_EQ(fake.state().standardOutput, kOneRecordProgress);
  EXPECT_EQ(fake.state().standardError, "");
}

// The refresh callback is optional. Without it the report is the same and the console stays empty.
TEST(DigestAndReport, WithoutARefreshWritesNothingToTheConsole) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  const WorkingParameters parameters = smallBins();
  SequenceRecord record;
  LengthDistribution distribution;
  digestAndReport(parameters, record, distribution, nullptr);
  flushConsole();
  EXPECT_EQ(fake.state().files[kReportPath], kOneRecordReport);
  EXPECT_EQ(fake.state().standardOutput, "");
}

TEST(DigestAndReport, SecondRunStartsAfreshAndWritesTheSameReport) {
  ScopedFakePlatform fake;
  // Two records; the second cuts twice with NlaIII (two Same fragments of 4).
  fake.state().files[kInputPath] =
      ">r1\nCATGAAAAAATTCC\n>r2 second\nCATGCATG\n";
  const char expected[] =
      "Fragment size distribution for double digest with:  , NlaIII , MluCI, "
      "enzyme(s)\r\n"
      "Categories: , 0 , 5 , 10 ,> 10 \r\n"
      "Same overhang: , 3 , 0 , 0 , 0 \r\n"
      "Different overhang: , 0 , 1 , 0 , 0 \r\n"
      "Sum of same overhang segments: , 12 , 0 , 0 , 0 \r\n"
      "Sum of different overhang segments: , 0 , 8 , 0 , 0 \r\n"
      "Sum of all segments: , 12 , 8 , 0 , 0 \r\n";
  const WorkingParameters parameters = smallBins();
  SequenceRecord record;
  LengthDistribution distribution;
  // The second record cuts at 4 and 8, which adds two Same fragments of 4 to the one from the
  // first record: a count of 3 and a sum of 12.
  digestAndReport(parameters, record, distribution, nullptr);
  const std::string first = fake.state().files[kReportPath];
  EXPECT_EQ(first, expected);
  EXPECT_EQ(record.recordNumber, 2);
  // Something else in the file proves that the second run writes it anew.
  fake.state().files[kReportPath] = "left over from before, and longer than it";
  digestAndReport(parameters, record, distribution, nullptr);
  EXPECT_EQ(fake.state().files[kReportPath], first);
  // Still 2 and not 4: the run resets the record and the distribution it is given. Counts carried
  // over would also have changed the report compared above.
  EXPECT_EQ(record.recordNumber, 2);
  EXPECT_EQ(record.headerText, ">r2 second");
  EXPECT_EQ(fake.state().openHandles, 0);
}

// The failed open is reported as 76 at statement 368. After Yes the writing goes on without an
// open file, so each dialog after the first is a 52, from statement 370 to 404.
TEST(DigestAndReport, FailedReportOpenGoesOnThroughEveryWriteAfterYes) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  fake.state().openFailures[kReportPath] = 76;
  fake.state().standardInput = std::string(200, '\n');  // Yes to every dialog
  const WorkingParameters parameters = smallBins();
  SequenceRecord record;
  LengthDistribution distribution;
  digestAndReport(parameters, record, distribution, nullptr);
  const std::vector<std::pair<int, int>> shown =
      dialogs(fake.state().standardError);
  // Fatal, because the second entry is read right after the first.
  ASSERT_GE(shown.size(), 2u) << fake.state().standardError;
  EXPECT_EQ(shown.front(), std::make_pair(76, 368));
  EXPECT_EQ(shown[1], std::make_pair(52, 370));
  EXPECT_EQ(shown.back(), std::make_pair(52, 404));
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].first, 52)
        << "dialog " << i << " at " << shown[i].second;
  }
  // Uses count, since looking the path up with [] would itself create an entry in the map.
  EXPECT_EQ(fake.state().files.count(kReportPath), 0u)
      << "a report was created";
  EXPECT_EQ(fake.state().openHandles, 0);
}

// A write fails part way and the dialog is answered with No, which ends the process. What was
// written before must remain as the beginning of the normal report, and the file must still be
// closed.
TEST(DigestAndReport, NoInTheMiddleOfTheReportKeepsWhatWasWritten) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  fake.state().failWriteNumber = 6;
  fake.state().failWriteWith = 75;
  fake.state().standardInput = "n\n";
  const WorkingParameters parameters = smallBins();
  SequenceRecord record;
  LengthDistribution distribution;
  bool ended = false;
  try {
    digestAndReport(parameters, record, distribution, nullptr);
  } catch (const ProcessEnded& end) {
    ended = true;
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_TRUE(ended);
  const std::vector<std::pair<int, int>> shown =
      dialogs(fake.state().standardError);
  ASSERT_EQ(shown.size(), 1u) << fake.state().standardError;
  EXPECT_EQ(shown[0].first, 75);
  const std::string written = fake.state().files[kReportPath];
  const std::string full = kOneRecordReport;
  // An empty text or the full report would pass the prefix check below without proving anything,
  // so both are ruled out first.
  EXPECT_FALSE(written.empty());
  EXPECT_LT(written.size(), full.size());
  EXPECT_EQ(full.substr(0, written.size()), written)
      << "not a prefix of the report:\n"
      << written;
  EXPECT_EQ(fake.state().openHandles, 0) << "the report was left open";
}

TEST(RunProgram, OneCycleThenTheScreenAgain) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  // The first two lines confirm the screen and the third answers the Finished prompt. Nothing is
  // left for the second screen, which ends the program.
  fake.state().standardInput = "y\n\n\n";
  // No exit code used here is -1, so a return without ProcessEnded would be noticed.
  int code = -1;
  try {
    runProgram("/elsewhere/torvapex");
  } catch (const ProcessEnded& end) {
    code = end.code;
  }
  flushConsole();
  EXPECT_EQ(code, 0);
  // The program path handed over lies in /elsewhere, so the current directory is not taken from
  // it.
  EXPECT_EQ(fake.state().currentDirectory, "/program");
  const std::string progress =
      "\f"
      "File: kelbrant.fa will be used as input.\n"
      "File: kelbrant-digested.csv will be used as output.\n"
      "Processing record No. 1  >r1...\n"
      "Comparing: 14 \n";
  EXPECT_EQ(fake.state().standardOutput, std::string(kDefaultScreen) +
                                             kConfirmed + progress + kFinished +
                                             kDefaultScreen);
  const std::string report = fake.state().files[kReportPath];
  // Searching backwards from position 0 can match nowhere but at the start. The beginning is
  // enough here, as the default maximum of 1000 in steps of 5 gives 201 bins and an overflow
  // column.
  EXPECT_EQ(
      report.rfind("Fragment size distribution for double digest with:  , "
                   "NlaIII , MluCI, enzyme(s)\r\nCategories: , 0 , 5 , 10 ",
                   0),
      0u)
      << report;
  EXPECT_NE(report.find("\r\nSame overhang: , 1 , 0 , 0 "), std::string::npos);
  EXPECT_EQ(fake.state().openHandles, 0);
}

TEST(RunProgram, LaterRunsKeepTheEditedParameters) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = kOneRecord;
  fake.state().standardInput =
      "\n"                // edit
      "\n\n\n10\n20\n\n"  // bin size 10, maximum 20
      "\n\n\n\n\n\n"      // both enzymes unchanged
      "y\n\n"             // confirm
      "\n"                // after Finished!
      "y\n\n"             // confirm again, unchanged
      "\n";               // after the second Finished!
  // The exit code is not looked at. The exception is expected once the input runs out at the third
  // screen.
  try {
    runProgram("torvapex");
  } catch (const ProcessEnded&) {
  }
  flushConsole();
  const std::string& output = fake.state().standardOutput;
  size_t finished = 0;
  for (size_t at = output.find(kFinished); at != std::string::npos;
       at = output.find(kFinished, at + 1)) {
    ++finished;
  }
  EXPECT_EQ(finished, 2u) << output;
  // A form feed starts each screen, so the text from the last one on is the screen drawn after the
  // second report. It must still show the edited values.
  const std::string lastScreen = output.substr(output.rfind('\f'));
  EXPECT_NE(lastScreen.find("Fragment length bin size ....... [ 10 ]\n"),
            std::string::npos)
      << lastScreen;
  EXPECT_NE(lastScreen.find("Maximum fragment length bin .... [ 20 ]\n"),
            std::string::npos)
      << lastScreen;
  // With bins of 10 the fragments of 4 and 8 both fall into bin 0, so its total is 12. The file
  // holds the report of the second run, which was confirmed without editing.
  EXPECT_EQ(fake.state().files[kReportPath],
            "Fragment size distribution for double digest with:  , NlaIII , "
            "MluCI, enzyme(s)\r\n"
            "Categories: , 0 , 10 , 20 ,> 20 \r\n"
            "Same overhang: , 1 , 0 , 0 , 0 \r\n"
            "Different overhang: , 1 , 0 , 0 , 0 \r\n"
            "Sum of same overhang segments: , 4 , 0 , 0 , 0 \r\n"
            "Sum of different overhang segments: , 8 , 0 , 0 , 0 \r\n"
            "Sum of all segments: , 12 , 0 , 0 , 0 \r\n");
}

// The input file is left out of the fake on purpose. The first two lines confirm the screen, and
// the "n" answers the dialog for the failed open.
TEST(RunProgram, MissingInputAndNoEndsWithoutAReport) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "y\n\nn\n";
  int code = -1;
  try {
    runProgram("torvapex");
  } catch (const ProcessEnded& end) {
    code = end.code;
  }
  flushConsole();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(
      fake.state().standardError,
      "\nUnhandled Error #53\nLine:73\nFile not found\nContinue?\nYes/No? ");
  EXPECT_EQ(fake.state().files.count(kReportPath), 0u);
  // Neither progress nor the Finished prompt may appear, since the process ends before a record is
  // read.
  EXPECT_EQ(fake.state().standardOutput,
            std::string(kDefaultScreen) + kConfirmed);
}

}  // namespace
}  // namespace torvapex
