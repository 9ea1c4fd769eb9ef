/*
 * Drives editParameters with scripted keyboard input on a fake platform and compares the console
 * text, the error text and the parameters that come back. A test builds a list with one answer per
 * question, usually all Enter with a single entry replaced, and the edit helpers join it into
 * standard input, run the dialogue and collect the outcome in a DialogueRun. The Answer positions
 * tie a list to the order of the questions, so the length of a list has to match the number of
 * enzyme rows walked through. A list that is too short shows up as an ended process, one that is
 * too long as input left over.
 */
#include "driver/editing_dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "textio/console.h"

namespace torvapex {
namespace {

// Every question ends in "? " and waits; the Enter that follows is the
// console's echo, so in the captured output the next question follows directly.
constexpr char kAllEnterOutput[] =
    "Working directory .................. [ .\\ ]? "
    "Input file ......................... [ kelbrant.fa ]? "
    "Output file ........................ [ kelbrant-digested.csv ]? "
    "Fragment length category size ...... [ 5 ]? "
    "Maximum fragment length category ... [ 1000 ]? "
    "Number of enzymes (1 to 50) ........ [ 2 ]? "
    "Enzyme( 1 )= NlaIII - CATG  .. with cut offset position  4 \n"
    "Enzyme( 1 ) Name ........ [ NlaIII ]? "
    "Enzyme( 1 ) Sequence .... [ CATG ]? "
    "Enzyme( 1 ) Cut offset .. [  4  ]? "
    "Enzyme( 2 )= MluCI -  AATT .. with cut offset position  0 \n"
    "Enzyme( 2 ) Name ........ [ MluCI ]? "
    "Enzyme( 2 ) Sequence .... [ AATT ]? "
    "Enzyme( 2 ) Cut offset .. [  0  ]? ";

// Positions of the answers in a dialogue with two enzymes.
enum Answer {
  // The values index the answer lists, so their order must stay the order in which the dialogue
  // asks.
  kDirectory,
  kInput,
  kOutput,
  kBinSize,
  kMaximum,
  kCount,
  // Six questions come before the first enzyme, so this is 6, and a dialogue with n rows takes
  // kName1 + 3 * n answers: 9 for one row, 12 for two.
  kName1,
  kSite1,
  kOffset1,
  kName2,
  kSite2,
  kOffset2,
  // Not a question: as the last enumerator it equals the number of answers, 12.
  kAnswersForTwoRows,
};

struct DialogueRun {
  WorkingParameters parameters;
  std::string output;
  std::string errors;
  bool ended = false;  // the process ended (input used up or No)
  // False when the dialogue asked fewer questions than there were answers. Together with ended
  // being false it proves that the number of questions was exactly right.
  bool inputUsedUp = false;
};

WorkingParameters defaults() {
  WorkingParameters parameters;
  setDefaults(parameters);
  return parameters;
}

// Empty strings turn into bare newlines in edit, which is Enter at each question. Tests that
// change the number of rows must pass their own count.
std::vector<std::string> enterOnly(size_t count = kAnswersForTwoRows) {
  return std::vector<std::string>(count);
}

// The parameters come in by value, so the caller's set stays as it was and the edited copy is
// handed back in the run. The fake lives until the return, which is why all its state is copied
// out first.
DialogueRun edit(WorkingParameters parameters, const std::string& input) {
  ScopedFakePlatform fake;
  fake.state().standardInput = input;
  DialogueRun run;
  try {
    editParameters(parameters);
  } catch (const ProcessEnded& end) {
    // The fake platform reports the end of the process as an exception, so the test can go on and
    // look at what was stored and printed up to that point. The exit code is 0 in these runs.
    run.ended = true;
    EXPECT_EQ(end.code, 0);
  }
  // Pending console text has to reach the fake before standardOutput is read below, also when the
  // dialogue was cut short.
  flushConsole();
  run.parameters = parameters;
  run.output = fake.state().standardOutput;
  run.errors = fake.state().standardError;
  run.inputUsedUp = fake.state().inputPosition == input.size();
  return run;
}

DialogueRun edit(WorkingParameters parameters,
                 const std::vector<std::string>& answers) {
  std::string input;
  // Each answer gets its own newline, so an empty answer still uses up one line of input.
  for (const std::string& answer : answers) input += answer + "\n";
  return edit(std::move(parameters), input);
}

DialogueRun editDefaults(const std::vector<std::string>& answers) {
  return edit(defaults(), answers);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The label says which row or step failed, since the same six checks run for several rows and
// runs.
void expectSameRow(const EnzymeEntry& actual, const EnzymeEntry& expected,
                   const std::string& what) {
  EXPECT_EQ(actual.name, expected.name) << what;
  EXPECT_EQ(actual.site, expected.site) << what;
  EXPECT_EQ(actual.siteCutOffset, expected.siteCutOffset) << what;
  EXPECT_EQ(actual.secondSite, expected.secondSite) << what;
  EXPECT_EQ(actual.secondCutOffset, expected.secondCutOffset) << what;
  EXPECT_EQ(actual.outerCutOffset, expected.outerCutOffset) << what;
}

TEST(EditingDialogue, AllEnterAsksEverythingAndChangesNothing) {
  const DialogueRun run = editDefaults(enterOnly());
  EXPECT_FALSE(run.ended);
  // With exactly 12 lines supplied, a question too few would leave input over and a question too
  // many would end the process.
  EXPECT_TRUE(run.inputUsedUp);
  EXPECT_EQ(run.output, kAllEnterOutput);
  const WorkingParameters expected = defaults();
  EXPECT_EQ(run.parameters.workingDirectory, expected.workingDirectory);
  EXPECT_EQ(run.parameters.inputFileName, expected.inputFileName);
  EXPECT_EQ(run.parameters.outputFileName, expected.outputFileName);
  EXPECT_EQ(run.parameters.binSize, expected.binSize);
  EXPECT_EQ(run.parameters.maxFragmentLength, expected.maxFragmentLength);
  EXPECT_EQ(run.parameters.enzymeCount, expected.enzymeCount);
  // Row 3 lies beyond the default count of 2 and is compared as well, to catch a write outside the
  // rows in use.
  for (int number = 1; number <= 3; ++number) {
    expectSameRow(run.parameters.enzymes.row(number),
                  expected.enzymes.row(number),
                  "row " + std::to_string(number));
  }
}

TEST(EditingDialogue, EveryRowWalkedThroughIsDerivedAgain) {
  WorkingParameters parameters = defaults();
  // Stale second strands: rows 1 and 2 are walked through, row 3 is not in use.
  for (int number = 1; number <= 3; ++number) {
    EnzymeEntry& row = parameters.enzymes.row(number);
    row.secondSite = "STALE";
    row.secondCutOffset = 99;
    row.outerCutOffset = 99;
  }
  // Nothing but Enter is given, so the new values cannot come from an edited site or offset:
  // walking through a row is enough to derive it.
  const DialogueRun run = edit(parameters, enterOnly());
  const EnzymeEntry& first = run.parameters.enzymes.row(1);
  // The second site is the first one read backwards, and its cut is the site length minus the
  // first cut: 4 - 4 = 0 here, 4 - 0 = 4 in row 2. The outer offset is 4 in both rows, the larger
  // of the two cuts.
  EXPECT_EQ(first.secondSite, "GTAC");
  EXPECT_EQ(first.secondCutOffset, 0);
  EXPECT_EQ(first.outerCutOffset, 4);
  const EnzymeEntry& second = run.parameters.enzymes.row(2);
  EXPECT_EQ(second.secondSite, "TTAA");
  EXPECT_EQ(second.secondCutOffset, 4);
  EXPECT_EQ(second.outerCutOffset, 4);
  EXPECT_EQ(run.parameters.enzymes.row(3).secondSite, "STALE");
}

// A backslash is added unless the answer already ends in one, so "data\" stays as it is while
// "C:/tmp/" gets one after its slash. Blanks are kept, and an empty answer leaves the default
// directory.
TEST(EditingDialogue, DirectoryAnswerEndsWithABackslash) {
  struct Case {
    const char* answer;
    const char* directory;
  };
  const Case cases[] = {
      {"data", "data\\"}, {"data\\", "data\\"}, {"C:/tmp/", "C:/tmp/\\"},
      {"", ".\\"},        {"\\", "\\"},         {" my dir ", " my dir \\"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers = enterOnly();
    answers[kDirectory] = c.answer;
    const DialogueRun run = editDefaults(answers);
    EXPECT_EQ(run.parameters.workingDirectory, c.directory)
        << "answer '" << c.answer << "'";
    const std::string newLine =
        std::string("New working directory .............. [ ") + c.directory +
        " ]\n";
    // The confirmation appears for each answer that is not empty and shows the directory with its
    // backslash, not the text as typed.
    EXPECT_EQ(contains(run.output, newLine), *c.answer != '\0')
        << "answer '" << c.answer << "'\n"
        << run.output;
  }
}

// A non-empty answer is taken as typed, blanks included, and confirmed even if it equals the
// current name. This differs from the numeric questions, where repeating the current value prints
// nothing.
TEST(EditingDialogue, FileNameAnswers) {
  struct Case {
    Answer question;
    const char* answer;
    const char* inputName;
    const char* outputName;
    const char* newLine;  // "" for none
  };
  const Case cases[] = {
      {kInput, "other.fa", "other.fa", "kelbrant-digested.csv",
       "? New input file ..................... [ other.fa ]\n"},
      {kInput, "kelbrant.fa", "kelbrant.fa", "kelbrant-digested.csv",
       "? New input file ..................... [ kelbrant.fa ]\n"},
      {kInput, " my file.fa ", " my file.fa ", "kelbrant-digested.csv",
       "? New input file ..................... [  my file.fa  ]\n"},
      {kOutput, "out.csv", "kelbrant.fa", "out.csv",
       "? New output file .................... [ out.csv ]\n"},
      {kOutput, "kelbrant-digested.csv", "kelbrant.fa", "kelbrant-digested.csv",
       "? New output file .................... [ kelbrant-digested.csv ]\n"},
      {kInput, "", "kelbrant.fa", "kelbrant-digested.csv", ""},
      {kOutput, "", "kelbrant.fa", "kelbrant-digested.csv", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers = enterOnly();
    answers[c.question] = c.answer;
    const DialogueRun run = editDefaults(answers);
    const std::string what =
        "question " + std::to_string(c.question) + " answer '" + c.answer + "'";
    EXPECT_EQ(run.parameters.inputFileName, c.inputName) << what;
    EXPECT_EQ(run.parameters.outputFileName, c.outputName) << what;
    if (*c.newLine != '\0') {
      EXPECT_TRUE(contains(run.output, c.newLine)) << what << "\n"
                                                   << run.output;
    } else {
      // Looks for "New " anywhere in the output, so a confirmation for some other question would
      // fail the case too.
      EXPECT_FALSE(contains(run.output, "New ")) << what << "\n" << run.output;
    }
  }
}

// A value counts when it is above zero and differs from the current one. Zero, negative numbers
// and a repeated 5 or 1000 leave the setting alone and print no confirmation; 1 and 32767 are
// accepted.
TEST(EditingDialogue, BinSizeAndMaximumTakeOnlyANewPositiveValue) {
  struct Case {
    Answer question;
    const char* answer;
    int32_t binSize;
    int32_t maximum;
    const char* newLine;  // "" for none
  };
  const Case cases[] = {
      {kBinSize, "0", 5, 1000, ""},
      {kBinSize, "-5", 5, 1000, ""},
      {kBinSize, "5", 5, 1000, ""},
      {kBinSize, "10", 10, 1000,
       "New Fragment length category size .. [ 10 ]\n"},
      {kBinSize, "32767", 32767, 1000,
       "New Fragment length category size .. [ 32767 ]\n"},
      {kBinSize, "1", 1, 1000, "New Fragment length category size .. [ 1 ]\n"},
      {kMaximum, "0", 5, 1000, ""},
      {kMaximum, "-1", 5, 1000, ""},
      {kMaximum, "1000", 5, 1000, ""},
      {kMaximum, "32767", 5, 32767,
       "New maximum fragment length category [ 32767 ]\n"},
      {kMaximum, "1", 5, 1, "New maximum fragment length category [ 1 ]\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers = enterOnly();
    answers[c.question] = c.answer;
    const DialogueRun run = editDefaults(answers);
    const std::string what =
        "question " + std::to_string(c.question) + " answer '" + c.answer + "'";
    EXPECT_EQ(run.parameters.binSize, c.binSize) << what;
    EXPECT_EQ(run.parameters.maxFragmentLength, c.maximum) << what;
    if (*c.newLine != '\0') {
      // The "? " in front pins the place: the confirmation must follow directly on a question,
      // because the typed Enter is not part of the captured output.
      EXPECT_TRUE(contains(run.output, std::string("? ") + c.newLine))
          << what << "\n"
          << run.output;
    } else {
      EXPECT_FALSE(contains(run.output, "New ")) << what << "\n" << run.output;
    }
  }
}

// Both limits, 1 and 50, are accepted, while 0, -1 and 51 leave the count at 2. Answering 2 keeps
// it as well and is not confirmed as new.
TEST(EditingDialogue, EnzymeCountFromOneToFifty) {
  struct Case {
    const char* answer;
    int16_t count;
    bool newLine;
  };
  const Case cases[] = {
      {"50", 50, true}, {"1", 1, true},   {"3", 3, true},  {"51", 2, false},
      {"0", 2, false},  {"-1", 2, false}, {"2", 2, false}, {"", 2, false},
  };
  for (const Case& c : cases) {
    // The list is sized for the count that should result, not for the one typed: 50 needs 6 + 150
    // = 156 answers, a refused 51 needs 12.
    std::vector<std::string> answers = enterOnly(kName1 + 3 * c.count);
    answers[kCount] = c.answer;
    const DialogueRun run = editDefaults(answers);
    EXPECT_EQ(run.parameters.enzymeCount, c.count)
        << "answer '" << c.answer << "'";
    EXPECT_FALSE(run.ended) << "answer '" << c.answer << "'";
    EXPECT_TRUE(run.inputUsedUp)
        << "answer '" << c.answer << "': not every row was asked";
    const std::string newLine = "? New number of enzymes .............. [ " +
                                std::to_string(c.count) + " ]\n";
    EXPECT_EQ(contains(run.output, newLine), c.newLine)
        << "answer '" << c.answer << "'\n"
        << run.output;
    const std::string lastRow =
        "Enzyme( " + std::to_string(c.count) + " ) Cut offset ..";
    EXPECT_TRUE(contains(run.output, lastRow)) << "answer '" << c.answer << "'";
    // The row after the last one must not be mentioned at all. The blanks inside the parentheses
    // keep a search for row 2 from matching row 20.
    const std::string beyond = "Enzyme( " + std::to_string(c.count + 1) + " )";
    EXPECT_FALSE(contains(run.output, beyond)) << "answer '" << c.answer << "'";
  }
}

TEST(EditingDialogue, RaisingTheCountAsksTheNewEmptyRow) {
  std::vector<std::string> answers = enterOnly(kName1 + 3 * 3);
  answers[kCount] = "3";
  const DialogueRun run = editDefaults(answers);
  const std::string rowThree =
      "Enzyme( 3 )=  -   .. with cut offset position  0 \n"
      "Enzyme( 3 ) Name ........ [  ]? "
      "Enzyme( 3 ) Sequence .... [  ]? "
      "Enzyme( 3 ) Cut offset .. [  0  ]? ";
  // Guards the subtraction below: on shorter output the unsigned difference would wrap around and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(run.output.size(), rowThree.size());
  // Row 3 is the last one asked, so its text must be the very end of the output.
  EXPECT_EQ(run.output.substr(run.output.size() - rowThree.size()), rowThree);
  const EnzymeEntry& row = run.parameters.enzymes.row(3);
  EXPECT_EQ(row.site, "");
  EXPECT_EQ(row.siteCutOffset, 0);
  EXPECT_EQ(row.outerCutOffset, 0);
}

// Lowering the count hides a row without clearing it, so raising the count again brings back the
// same enzyme. Row 2 is given values other than the defaults, so that a reset to the defaults
// would be noticed.
TEST(EditingDialogue, LoweringTheCountKeepsTheRowsBeyondIt) {
  WorkingParameters parameters = defaults();
  EnzymeEntry& second = parameters.enzymes.row(2);
  second.name = "EcoRI";
  second.site = "GAATTC";
  second.siteCutOffset = 1;
  deriveSecondStrand(second);
  // A copy, taken after the derivation because expectSameRow compares the derived fields too.
  const EnzymeEntry kept = second;

  std::vector<std::string> lower = enterOnly(kName1 + 3);
  lower[kCount] = "1";
  const DialogueRun lowered = edit(parameters, lower);
  EXPECT_EQ(lowered.parameters.enzymeCount, 1);
  EXPECT_FALSE(contains(lowered.output, "Enzyme( 2 )")) << lowered.output;
  expectSameRow(lowered.parameters.enzymes.row(2), kept, "after lowering");

  std::vector<std::string> raise = enterOnly();
  raise[kCount] = "2";
  // Starts from the result of the first run, so row 2 has to survive both dialogues.
  const DialogueRun raised = edit(lowered.parameters, raise);
  EXPECT_EQ(raised.parameters.enzymeCount, 2);
  expectSameRow(raised.parameters.enzymes.row(2), kept, "after raising");
  EXPECT_TRUE(contains(
      raised.output,
      "Enzyme( 2 )= EcoRI - G AATTC .. with cut offset position  1 \n"))
      << raised.output;
}

// A blank marks the cut: CCGG with cut 2 is shown as "CC GG". A cut beyond the end, such as 10 in
// CATG, puts the blank after the whole site, while the offset is still printed as 10. An empty
// site leaves just the blank.
TEST(EditingDialogue, SummaryLineSplitsTheSiteAtTheCut) {
  struct Case {
    const char* site;
    int32_t cut;
    const char* middle;  // between " - " and " .. with"
  };
  const Case cases[] = {
      {"CATG", 4, "CATG "}, {"CATG", 0, " CATG"}, {"CATG", 10, "CATG "},
      {"CCGG", 2, "CC GG"}, {"", 0, " "},         {"GAATTC", 1, "G AATTC"},
  };
  for (const Case& c : cases) {
    WorkingParameters parameters = defaults();
    parameters.enzymeCount = 1;
    EnzymeEntry& row = parameters.enzymes.row(1);
    row.site = c.site;
    row.siteCutOffset = c.cut;
    deriveSecondStrand(row);
    // With a count of 1 the dialogue asks nine questions, and Enter at the count question keeps
    // that 1.
    const DialogueRun run = edit(parameters, enterOnly(kName1 + 3));
    const std::string expected = std::string("Enzyme( 1 )= NlaIII - ") +
                                 c.middle + " .. with cut offset position  " +
                                 std::to_string(c.cut) + " \n";
    EXPECT_TRUE(contains(run.output, "? " + expected))
        << c.site << "/" << c.cut << "\n"
        << run.output;
  }
}

// The number is rounded with ties to even, so 2.5 gives 2 and 3.5 gives 4, and is then cut to 16
// signed bits: 70000 - 65536 = 4464. A negative result is refused, so 40000, which becomes -25536,
// keeps the current 4. 2.50000001 gives 2 because single precision turns it into 2.5 first. Text
// without a number gives 0, but an empty answer keeps the offset.
TEST(EditingDialogue, CutOffsetGoesThroughSinglePrecisionIntoSixteenBits) {
  struct Case {
    Answer question;  // kOffset1 (current 4) or kOffset2 (current 0)
    const char* answer;
    int32_t offset;
  };
  const Case cases[] = {
      {kOffset1, "", 4},          {kOffset1, "x", 0},
      {kOffset1, "abc", 0},       {kOffset1, "-3", 4},
      {kOffset1, "2.5", 2},       {kOffset1, "65536", 0},
      {kOffset1, "40000", 4},     {kOffset1, "&H1F", 31},
      {kOffset1, "10", 10},       {kOffset1, "4", 4},
      {kOffset1, "1e1", 10},      {kOffset1, "12abc", 12},
      {kOffset1, "1 2", 12},      {kOffset1, "70000", 4464},
      {kOffset1, "32767", 32767}, {kOffset1, "32768", 4},
      {kOffset1, "1e20", 0},      {kOffset2, "3.5", 4},
      {kOffset2, "2.5", 2},       {kOffset2, "2.50000001", 2},
      {kOffset2, "0.5", 0},       {kOffset2, "1.5", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers = enterOnly();
    answers[c.question] = c.answer;
    const DialogueRun run = editDefaults(answers);
    // The 3.5 case needs row 2: row 1 already holds 4, so there a rounded answer would look the
    // same as an ignored one.
    const int row = c.question == kOffset1 ? 1 : 2;
    const EnzymeEntry& entry = run.parameters.enzymes.row(row);
    EXPECT_EQ(entry.siteCutOffset, c.offset)
        << "row " << row << " answer '" << c.answer << "'";
    // Both default sites have four letters. The second offset may go below zero: an answer of 10
    // gives -6.
    EXPECT_EQ(entry.secondCutOffset, 4 - c.offset)
        << "row " << row << " answer '" << c.answer << "'";
    EXPECT_EQ(run.errors, "")
        << "row " << row << " answer '" << c.answer << "'";
    // Unlike the settings above, an accepted offset is not confirmed with a "New" line.
    EXPECT_FALSE(contains(run.output, "New ")) << "answer '" << c.answer << "'";
  }
}

// Seventeen hex digits starting with 1 make 2 to the power 64, one more than 64 bits can hold.
// After Yes the offset becomes 0 instead of keeping the current 4, and the second strand is
// derived from that 0.
TEST(EditingDialogue, OverlongHexOffsetReportsOverflowAndStoresZero) {
  std::vector<std::string> answers = enterOnly();
  answers[kOffset1] = "&H10000000000000000";            // 17 significant digits
  answers.insert(answers.begin() + kOffset1 + 1, "y");  // the dialog's answer
  // The dialog reads from the same input as the questions, so the answer inserted for it moves all
  // later ones down by one.
  answers[kName2 + 1] = "Second";
  const DialogueRun run = editDefaults(answers);
  EXPECT_FALSE(run.ended);
  EXPECT_TRUE(run.inputUsedUp);
  EXPECT_EQ(run.errors,
            "\nUnhandled Error #6\nLine:207\nOverflow\nContinue?\nYes/No? ");
  EXPECT_EQ(run.parameters.enzymes.row(1).siteCutOffset, 0);
  EXPECT_EQ(run.parameters.enzymes.row(1).secondCutOffset, 4);
  // The dialogue goes on with the next question.
  EXPECT_EQ(run.parameters.enzymes.row(2).name, "Second");
}

// Twenty-one octal digits fill 63 bits, so in a 22-digit number the first digit can be at most 1.
// A leading 2 gives 2 to the power 64 and overflows.
TEST(EditingDialogue, OverlongOctalOffsetAndNoEndsTheProgram) {
  std::vector<std::string> answers = enterOnly();
  answers[kOffset1] = "&O2000000000000000000000";  // 22 digits, the first is 2
  answers.insert(answers.begin() + kOffset1 + 1, "n");
  const DialogueRun run = editDefaults(answers);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.errors,
            "\nUnhandled Error #6\nLine:207\nOverflow\nContinue?\nYes/No? ");
  // The process ends inside the question for row 1, so not even the summary line of row 2 may
  // appear.
  EXPECT_FALSE(contains(run.output, "Enzyme( 2 )")) << run.output;
}

// Sequences are changed to capitals and names are not. The characters are not checked against an
// alphabet, so "n-1 x" is stored as "N-1 X". GACGC shows that the second site is reversed and not
// complemented: it becomes CGCAG.
TEST(EditingDialogue, NameAndSequenceAnswers) {
  struct Case {
    Answer question;
    const char* answer;
    const char* name;
    const char* site;
    const char* secondSite;
  };
  const Case cases[] = {
      {kSite1, "gaattc", "NlaIII", "GAATTC", "CTTAAG"},
      {kSite1, "GaCgC", "NlaIII", "GACGC", "CGCAG"},
      {kSite1, "n-1 x", "NlaIII", "N-1 X", "X 1-N"},
      {kSite1, "", "NlaIII", "CATG", "GTAC"},
      {kName1, "EcoRI", "EcoRI", "CATG", "GTAC"},
      {kName1, " my enzyme ", " my enzyme ", "CATG", "GTAC"},
      {kName1, "lower", "lower", "CATG", "GTAC"},
      {kName1, "", "NlaIII", "CATG", "GTAC"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> answers = enterOnly();
    answers[c.question] = c.answer;
    const DialogueRun run = editDefaults(answers);
    const EnzymeEntry& entry = run.parameters.enzymes.row(1);
    const std::string what = "answer '" + std::string(c.answer) + "'";
    EXPECT_EQ(entry.name, c.name) << what;
    EXPECT_EQ(entry.site, c.site) << what;
    EXPECT_EQ(entry.secondSite, c.secondSite) << what;
    // The cut stays at 4 when a new site is typed, so GAATTC gives 6 - 4 = 2. The cast keeps the
    // subtraction signed.
    EXPECT_EQ(entry.secondCutOffset,
              static_cast<int32_t>(entry.site.size()) - entry.siteCutOffset)
        << what;
    EXPECT_FALSE(contains(run.output, "New ")) << what;
  }
}

}  // namespace
}  // namespace torvapex
