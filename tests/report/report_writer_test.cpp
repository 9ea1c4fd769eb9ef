/*
 * Runs writeDistributionReport against the fake platform and compares the file it leaves and the
 * failure dialogs on standard error. The fixture keeps the parameters and the distribution in
 * step: layout sets both, count fills the bins through the real counter, and writeReport writes,
 * closes and returns the text. The failure tests make the open or a write fail, queue the answers
 * on standard input beforehand, and check which statement asked and what was still written. An
 * answer No reaches the test as a ProcessEnded exception.
 */
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "digest/fragment_counter.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "support/fake_platform.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

const char kReportPath[] = "./kelbrant-digested.csv";

std::string dialog(int number, int statement) {
  return "\nUnhandled Error #" + std::to_string(number) +
         "\nLine:" + std::to_string(statement) + "\n" + failureText(number) +
         "\nContinue?\nYes/No? ";
}

// Shows line ends and the end of the text, so that a mismatch is readable.
std::string visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "[CR]";
    } else if (c == '\n') {
      shown += "[LF]\n";
    } else {
      shown += c;
    }
  }
  return shown + "<end>";
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

class ReportWriterTest : public ::testing::Test {
 protected:
  ReportWriterTest() { setDefaults(parameters_); }

  void layout(int32_t binSize, int32_t maxFragmentLength) {
    // The writer is given both the parameters and the distribution, so they have to describe the
    // same bins. The regular bins run from 0 to maximum / bin size, with one more cell for longer
    // fragments: 5 and 10 give 3 + 1 cells.
    parameters_.binSize = binSize;
    parameters_.maxFragmentLength = maxFragmentLength;
    resetDistribution(distribution_, binSize, maxFragmentLength);
  }

  // Counts one fragment of `length` in `category`, through the counter.
  void count(int64_t length, FragmentCategory category) {
    // A new counter for each fragment, so that no earlier cut affects the length or the category.
    // Without a last cut site the fragment counts as Same; a last site other than that of row 1
    // makes it Different.
    FragmentCounter counter;
    if (category == Different) counter.lastCutSite = &otherSite_;
    addCut(counter, distribution_, length, parameters_.enzymes.row(1));
  }

  // Writes the report and closes it; returns its contents.
  std::string writeReport() {
    const int16_t number =
        writeDistributionReport(reportSettings(parameters_), distribution_);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(fake_.state().openHandles, 1) << "the report is left open";
    // The writer hands the report back open. Closing it here frees number 1, which the next report
    // of the same test expects to get again.
    closeFile(number);
    return fake_.state().files[kReportPath];
  }

  ScopedFakePlatform fake_;
  WorkingParameters parameters_;
  LengthDistribution distribution_;
  const std::string otherSite_ = "GGCC";
};

// The report of the worked example: bin size 5, maximum 10.
const char kWorkedReport[] =
    "Fragment size distribution for double digest with:  , NlaIII , MluCI, "
    "enzyme(s)\r\n"
    "Categories: , 0 , 5 , 10 ,> 10 \r\n"
    "Same overhang: , 1 , 0 , 2 , 0 \r\n"
    "Different overhang: , 0 , 3 , 1 , 5 \r\n"
    "Sum of same overhang segments: , 3 , 0 , 21 , 0 \r\n"
    "Sum of different overhang segments: , 0 , 22 , 13 , 187 \r\n"
    "Sum of all segments: , 3 , 22 , 34 , 187 \r\n";

class WorkedExampleTest : public ReportWriterTest {
 protected:
  WorkedExampleTest() {
    layout(5, 10);
    // A length goes to bin length / 5, so 10 and 11 both land in bin 2, labelled 10, and give the
    // sum 21.
    for (const int64_t length : {3, 10, 11}) count(length, Same);
    // 13 is past the maximum of 10 but still falls in bin 2, because 13 / 5 = 2. The last cell
    // starts at 15, and its sum is 15 + 20 + 40 + 50 + 62 = 187.
    for (const int64_t length : {6, 7, 9, 13, 15, 20, 40, 50, 62}) {
      count(length, Different);
    }
  }
};

TEST_F(WorkedExampleTest, IsWrittenByteForByte) {
  const std::string written = writeReport();
  EXPECT_EQ(written, kWorkedReport) << "expected:\n"
                                    << visible(kWorkedReport) << "\nactual:\n"
                                    << visible(written);
  EXPECT_EQ(fake_.state().standardError, "");
}

TEST_F(ReportWriterTest, DefaultsWithoutAnyFragmentHave202ZeroCells) {
  // 1000 / 5 = 200 gives the 201 bins 0 to 200, and the cell for longer fragments makes 202.
  layout(5, 1000);
  std::string categories;
  for (int b = 0; b <= 200; ++b)
    categories += ", " + std::to_string(b * 5) + " ";
  const std::string zeros = repeated(", 0 ", 202) + "\r\n";
  const std::string expected =
      "Fragment size distribution for double digest with:  , NlaIII , MluCI, "
      "enzyme(s)\r\n"
      "Categories: " +
      categories + ",> 1000 \r\n" + "Same overhang: " + zeros +
      "Different overhang: " + zeros +
      "Sum of same overhang segments: " + zeros +
      "Sum of different overhang segments: " + zeros +
      "Sum of all segments: " + zeros;
  const std::string written = writeReport();
  EXPECT_EQ(written, expected) << "expected:\n"
                               << visible(expected) << "\nactual:\n"
                               << visible(written);
  EXPECT_NE(written.find(", 995 , 1000 ,> 1000 \r\n"), std::string::npos);
}

TEST_F(ReportWriterTest, CategoryLineFollowsTheBinLayout) {
  struct Case {
    int32_t binSize;
    int32_t maxFragmentLength;
    const char* categories;  // line 2
    int dataCells;           // value cells of lines 3 to 7
  };
  // The division rounds down: 100 / 7 = 14, so the labels run from 0 to 98 and, with the last
  // cell, there are 16 values. With 10 and 5 it gives 0, which leaves bin 0 and the last cell. The
  // last label shows the maximum itself, > 100 and not > 98.
  const Case cases[] = {
      {10, 5, "Categories: , 0 ,> 5 \r\n", 2},
      {5, 5, "Categories: , 0 , 5 ,> 5 \r\n", 3},
      {7, 100,
       "Categories: , 0 , 7 , 14 , 21 , 28 , 35 , 42 , 49 , 56 , 63 , 70 , 77 "
       ", 84 , 91 , 98 ,> 100 \r\n",
       16},
      {1, 1, "Categories: , 0 , 1 ,> 1 \r\n", 3},
      {32767, 32767, "Categories: , 0 , 32767 ,> 32767 \r\n", 3},
  };
  for (const Case& c : cases) {
    layout(c.binSize, c.maxFragmentLength);
    const std::string written = writeReport();
    const std::string name =
        std::to_string(c.binSize) + "/" + std::to_string(c.maxFragmentLength);
    std::vector<std::string> lines;
    std::istringstream stream(written);
    for (std::string line; std::getline(stream, line, '\n');) {
      // getline drops the line feed but keeps the carriage return, so putting "\n" back restores
      // the CR LF of the expected lines.
      lines.push_back(line + "\n");
    }
    ASSERT_EQ(lines.size(), 7u) << name << "\n" << visible(written);
    EXPECT_EQ(lines[1], c.categories) << name;
    EXPECT_EQ(lines[2],
              "Same overhang: " + repeated(", 0 ", c.dataCells) + "\r\n")
        << name;
    EXPECT_EQ(lines[6],
              "Sum of all segments: " + repeated(", 0 ", c.dataCells) + "\r\n")
        << name;
  }
}

TEST_F(ReportWriterTest, HeadingNamesEveryEnzymeInRowOrder) {
  struct Case {
    std::vector<std::string> names;
    const char* heading;
  };
  // Names are written as they are, without quotes or trimming: a comma in a name makes an extra
  // column, and an empty name still gets its separator. The last name is followed directly by ",
  // enzyme(s)", without the blank that stands before the other separators.
  const Case cases[] = {
      {{"NlaIII"},
       "Fragment size distribution for double digest with:  , NlaIII, "
       "enzyme(s)\r\n"},
      {{"NlaIII", ""},
       "Fragment size distribution for double digest with:  , NlaIII , , "
       "enzyme(s)\r\n"},
      {{"Eco,RI", "  x  ", "MluCI"},
       "Fragment size distribution for double digest with:  , Eco,RI ,   x   "
       ", MluCI, enzyme(s)\r\n"},
  };
  for (const Case& c : cases) {
    layout(5, 10);
    // The count decides how many rows are named: in the first case row 2 still holds the default
    // MluCI, which must not show up.
    parameters_.enzymeCount = static_cast<int16_t>(c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      parameters_.enzymes.row(static_cast<int>(i) + 1).name = c.names[i];
    }
    const std::string written = writeReport();
    const std::string heading = written.substr(0, written.find('\n') + 1);
    EXPECT_EQ(heading, c.heading) << visible(heading);
  }
  // All 50 rows.
  parameters_.enzymeCount = kMaxEnzymes;
  for (int row = 1; row <= kMaxEnzymes; ++row) {
    parameters_.enzymes.row(row).name =
        std::string("E").append(std::to_string(row));
  }
  const std::string written = writeReport();
  EXPECT_NE(written.find("with:  , E1 , E2 , "), std::string::npos);
  EXPECT_NE(written.find(" , E49 , E50, enzyme(s)\r\n"), std::string::npos);
}

TEST_F(WorkedExampleTest, AnExistingLongerFileIsEmptiedFirst) {
  fake_.state().files[kReportPath] = std::string(100000, 'x');
  EXPECT_EQ(writeReport(), kWorkedReport);
}

TEST_F(WorkedExampleTest, SumLinesAddUpPerBin) {
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    count(std::uniform_int_distribution<int>(1, 40)(random),
          i % 3 == 0 ? Different : Same);
  }
  const std::string written = writeReport();
  std::vector<std::vector<int64_t>> values;
  std::istringstream stream(written);
  for (std::string line; std::getline(stream, line, '\n');) {
    if (values.size() < 2) {  // the heading and the categories
      // An empty entry keeps the index equal to the line's place in the report, so that values[4]
      // to values[6] are the three sum lines. These first two lines hold text that stoll would
      // refuse.
      values.emplace_back();
      continue;
    }
    std::vector<int64_t> cells;
    std::istringstream cellStream(line);
    std::string cell;
    std::getline(cellStream, cell, ',');  // the label
    while (std::getline(cellStream, cell, ',')) {
      // stoll skips the blank before the number and stops at the one after it, so the CR in the
      // last cell does no harm.
      cells.push_back(std::stoll(cell));
    }
    values.push_back(cells);
  }
  ASSERT_EQ(values.size(), 7u);
  ASSERT_EQ(values[6].size(), 4u);
  for (size_t b = 0; b < values[6].size(); ++b) {
    EXPECT_EQ(values[4][b] + values[5][b], values[6][b]) << "bin " << b;
  }
}

// The statements of every write step, in order, for the given layout.
std::vector<int> writeStatements(int enzymes, int lastRegularBin) {
  std::vector<int> statements = {370};
  for (int e = 0; e < enzymes; ++e) statements.push_back(372);
  statements.insert(statements.end(), {374, 376});
  // The label of the last cell has a statement of its own, 380, so this loop stops at the last
  // regular bin, while the value loops below go one further.
  for (int b = 0; b <= lastRegularBin; ++b) statements.push_back(378);
  statements.push_back(380);
  for (const int label : {383, 385}) {
    statements.push_back(label);
    for (int b = 0; b <= lastRegularBin + 1; ++b) statements.push_back(388);
    statements.push_back(390);
  }
  for (const int label : {395, 397, 399}) {
    statements.push_back(label);
    for (int b = 0; b <= lastRegularBin + 1; ++b) statements.push_back(402);
    statements.push_back(404);
  }
  return statements;
}

TEST_F(ReportWriterTest, AMissingFolderFailsTheOpenAndThenEveryWrite) {
  layout(5, 5);
  parameters_.workingDirectory = "missing\\";
  // Bin size 5 and maximum 5 make bin 1 the last regular one. That gives 8 statements for the
  // first two lines, 2 x 5 for the counts and 3 x 5 for the sums: 33 writes, and with the open 34
  // dialogs that need an answer.
  const std::vector<int> statements = writeStatements(2, 1);
  fake_.state().standardInput = repeated("y\n", 1 + statements.size());
  const int16_t number =
      writeDistributionReport(reportSettings(parameters_), distribution_);
  EXPECT_EQ(number, 1);
  std::string expected = dialog(76, 368);
  for (const int statement : statements) expected += dialog(52, statement);
  EXPECT_EQ(fake_.state().standardError, expected);
  EXPECT_EQ(fake_.state().files.count("missing/kelbrant-digested.csv"), 0u);
  EXPECT_EQ(fake_.state().openHandles, 0);
  closeFile(number);  // does nothing
  EXPECT_EQ(failureState().pendingFailure, 0);
}

TEST_F(ReportWriterTest, NoAfterAFailedOpenEndsTheProgram) {
  layout(5, 5);
  parameters_.workingDirectory = "missing\\";
  // The Yes carries the run past the failed open; the No then answers the first write, statement
  // 370.
  fake_.state().standardInput = "y\nn\n";
  try {
    writeDistributionReport(reportSettings(parameters_), distribution_);
    FAIL() << "the report ended without the answer No";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  EXPECT_EQ(fake_.state().standardError, dialog(76, 368) + dialog(52, 370));
}

TEST_F(WorkedExampleTest, AFailedWriteLosesOnlyItsOwnItem) {
  // Writes 1 to 3: the label, " , ", "NlaIII".
  fake_.state().failWriteNumber = 3;
  fake_.state().failWriteWith = kPathFileAccessError;
  fake_.state().standardInput = "y\n";
  const std::string written = writeReport();
  std::string expected = kWorkedReport;
  // The separator before the name went out in a write of its own and stays, so the heading reads
  // "with:  ,  , MluCI".
  expected.erase(expected.find("NlaIII"), 6);
  EXPECT_EQ(written, expected) << "expected:\n"
                               << visible(expected) << "\nactual:\n"
                               << visible(written);
  EXPECT_EQ(fake_.state().standardError, dialog(75, 372));
}

TEST_F(WorkedExampleTest, AFailedWriteSkipsTheRestOfItsStep) {
  // Write 8 is the "," of the first category; its number is skipped with it.
  fake_.state().failWriteNumber = 8;
  fake_.state().failWriteWith = kPermissionDenied;
  fake_.state().standardInput = "\n";  // an empty answer is Yes
  const std::string written = writeReport();
  std::string expected = kWorkedReport;
  // Writes 1 to 6 make up the heading and 7 is the label of this line. The four characters taken
  // out are ", 0 ", so the line goes straight on with bin 5.
  expected.erase(expected.find(", 0 , 5 , 10 ,>"), 4);
  EXPECT_EQ(written, expected) << "expected:\n"
                               << visible(expected) << "\nactual:\n"
                               << visible(written);
  EXPECT_EQ(fake_.state().standardError, dialog(70, 378));
}

TEST_F(WorkedExampleTest, NoAfterAFailedWriteKeepsTheItemsBeforeIt) {
  // Write 16 is the label of line 3.
  fake_.state().failWriteNumber = 16;
  fake_.state().standardInput = "n\n";
  try {
    writeDistributionReport(reportSettings(parameters_), distribution_);
    FAIL() << "the report ended without the answer No";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  const std::string written = fake_.state().files[kReportPath];
  const std::string report = kWorkedReport;
  const std::string expected = report.substr(0, report.find("Same overhang"));
  EXPECT_EQ(written, expected) << "expected:\n"
                               << visible(expected) << "\nactual:\n"
                               << visible(written);
  EXPECT_EQ(fake_.state().standardError, dialog(75, 383));
  EXPECT_EQ(fake_.state().openHandles, 0) << "the report is closed at the end";
}

// A count past 2^31 - 1 is printed whole, like the 64-bit sums.
TEST_F(ReportWriterTest, ACountPastTwoToThe31IsPrintedWhole) {
  layout(5, 10);
  distribution_.counts[0][Same] = int64_t{1} << 31;
  // Bin 3 is the cell past the maximum. Cut to 32 bits this count would read 7, and the one above
  // would turn negative.
  distribution_.counts[3][Different] = (int64_t{1} << 32) + 7;
  const std::string report = writeReport();
  EXPECT_NE(report.find("Same overhang: , 2147483648 , 0 , 0 , 0 \r\n"),
            std::string::npos)
      << visible(report);
  EXPECT_NE(report.find("Different overhang: , 0 , 0 , 0 , 4294967303 \r\n"),
            std::string::npos)
      << visible(report);
}

#ifndef _WIN32
// A device with no room for a new file (no free inodes): the system refuses
// the create with ENOSPC, which the table gives as 53 at the open; a write
// that finds the device full fails with 75 (tested on /dev/full end to end).
TEST_F(ReportWriterTest, NoRoomForANewFileGives53AtTheOpen) {
  layout(5, 5);
  fake_.state().openFailures[kReportPath] =
      openFailureNumber(ENOSPC, false, true);
  fake_.state().standardInput = "n\n";
  EXPECT_THROW(
      writeDistributionReport(reportSettings(parameters_), distribution_),
      ProcessEnded);
  EXPECT_EQ(fake_.state().standardError, dialog(53, 368));
  EXPECT_EQ(fake_.state().files.count(kReportPath), 0u);
}
#endif

// A report that would replace the run's own input: refused at the open with
// 75, by its own name and by a link to it, before anything is emptied; any
// other name is written as before.
TEST_F(ReportWriterTest, TheRunsInputIsNeverTheReport) {
  layout(5, 5);
  const std::string genome = ">r1\nCATGAAAAAATTCC\n";
  fake_.state().files["./in.fa"] = genome;
  fake_.state().links["./alias.fa"] = "./in.fa";
  for (const char* name : {"in.fa", "alias.fa"}) {
    SCOPED_TRACE(name);
    // The run's input (No below ends the program, which forgets it).
    openFile("./in.fa", FileMode::kReading, 1);
    // Closing must not make the run forget its input, because the report is opened after the
    // reading is over.
    closeFile(1);
    parameters_.outputFileName = name;
    fake_.state().standardInput = "n\n";
    fake_.state().standardError.clear();
    EXPECT_THROW(
        writeDistributionReport(reportSettings(parameters_), distribution_),
        ProcessEnded);
    EXPECT_EQ(fake_.state().standardError, dialog(75, 368));
    EXPECT_EQ(fake_.state().files["./in.fa"], genome);
    EXPECT_EQ(fake_.state().openHandles, 0);
  }
  // The No of the last round made the program forget its input, so it is opened again. Otherwise
  // out.csv would be accepted with no input to compare it with.
  openFile("./in.fa", FileMode::kReading, 1);
  closeFile(1);
  parameters_.outputFileName = "out.csv";
  const int16_t number =
      writeDistributionReport(reportSettings(parameters_), distribution_);
  closeFile(number);
  EXPECT_EQ(failureState().pendingFailure, 0);
  EXPECT_EQ(fake_.state().files.count("./out.csv"), 1u);
}

}  // namespace
}  // namespace torvapex
