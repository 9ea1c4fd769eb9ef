/*
 * Follows a failure from the moment it is raised to its report at the end of the step. Raising one
 * records a number and shows nothing, and while it is pending a later failure does not replace it.
 * The step end then shows the dialog, on the console or in a message box, and the answer either
 * clears the failure and lets the program go on or ends it with its files closed. The same step
 * end runs due work when the event flag is set and no failure is waiting. Hooks and failure state
 * are global, so the fixture resets the hooks around each test.
 */
#include "textio/failure.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"
#include "textio/console.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// The leading line end separates the dialog from whatever stood on the line before. The last line,
// with its blank, is also what a repeated question prints alone.
const char kDialog76At368[] =
    "\nUnhandled Error #76\nLine:368\nPath not found\nContinue?\nYes/No? ";

int gDueWorkRuns = 0;
int gBeforeEndRuns = 0;
// -1 means that the hook has not run, which 0 could not show, since 0 is a real count of open
// files.
int gHandlesOpenBeforeEnd = -1;
FakePlatformState* gFake = nullptr;

void countDueWork() { ++gDueWorkRuns; }

// Reads the open handles through gFake, so a test that installs this hook must first point gFake
// at its own fake; the fixture leaves it null.
void countBeforeEnd() {
  ++gBeforeEndRuns;
  gHandlesOpenBeforeEnd = gFake->openHandles;
}

// Counts the non-overlapping occurrences of `part` in `text`.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  // The search goes on past the end of each match, so "aa" is found once in "aaa". `part` must not
  // be empty: the position would then never advance and the loop would not end.
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Clears the hooks, counters and fake pointer before a test and the hooks and pointer again after
// it. A hook left in place would run in later tests, and gFake would point at a fake that no
// longer exists.
class FailureTest : public testing::Test {
 protected:
  FailureTest() {
    gFake = nullptr;
    gDueWorkRuns = 0;
    gBeforeEndRuns = 0;
    gHandlesOpenBeforeEnd = -1;
    failureState().dueWork = nullptr;
    failureState().beforeProgramEnd = nullptr;
  }
  ~FailureTest() override {
    failureState().dueWork = nullptr;
    failureState().beforeProgramEnd = nullptr;
    gFake = nullptr;
  }

  // Runs the step end and returns the exit code the program ended with, or -1
  // when it went on.
  int EndOfStep(int32_t statementNumber) {
    // With the fake installed, the end of the process arrives here as an exception, so the test
    // can go on and look at the state left behind.
    try {
      endOfStep(statementNumber);
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    return -1;
  }
};

// ---- The dialog ----

TEST_F(FailureTest, FailureIsReportedAtTheStepEndWithTheExactDialog) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "y\n";
  writeText("progress so far", false);
  raiseFailure(kPathNotFound);
  EXPECT_EQ(
      "",
      fake.state().standardError);  // nothing shown by the failing operation
  EXPECT_EQ(-1, EndOfStep(368));
  EXPECT_EQ(kDialog76At368, fake.state().standardError);
  EXPECT_EQ("progress so far", fake.state().standardOutput);  // flushed first
  EXPECT_EQ(0, failureState().pendingFailure);
  EXPECT_FALSE(failureState().eventFlag.load());

  // Reported once: the next step end shows nothing.
  EXPECT_EQ(-1, EndOfStep(370));
  EXPECT_EQ(kDialog76At368, fake.state().standardError);
}

TEST_F(FailureTest, YesAnswersGoOnWithTheNextStep) {
  // An empty line is the default answer and means yes. The last two answers get an LF added after
  // their CR, which must count as one line end; taken as two, the entry below would read an empty
  // line instead of "next".
  for (const char* answer :
       {"", "y", "Y", "yes", "Yes", "YES", "yEs", "y\r", "\r"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    ScopedFakePlatform fake;
    fake.state().standardInput = std::string(answer) + "\nnext\n";
    raiseFailure(kFileNotFound);
    EXPECT_EQ(-1, EndOfStep(73));
    EXPECT_EQ(0, failureState().pendingFailure);
    EXPECT_EQ(1, Count(fake.state().standardError, "Yes/No? "));
    // The dialog took one line of the shared input and left the rest.
    std::string entry;
    readEntry(entry);
    EXPECT_EQ("next", entry);
  }
}

TEST_F(FailureTest, NoAnswersEndTheProgramWithEveryFileClosed) {
  for (const char* answer : {"n", "N", "no", "No", "NO", "nO"}) {
    SCOPED_TRACE(std::string("answer \"") + answer + "\"");
    ScopedFakePlatform fake;
    gFake = &fake.state();
    gBeforeEndRuns = 0;
    failureState().beforeProgramEnd = countBeforeEnd;
    fake.state().standardInput = std::string(answer) + "\n";
    fake.state().files["in.fa"] = ">r\r\n";
    // The files are opened and written before the failure is raised, because the operations are
    // skipped while one is pending.
    openFile("in.fa", FileMode::kReading, 1);
    openFile("out.csv", FileMode::kWriting, 2);
    writeItem(2, "Bin,", false, true);
    writeItem(2, "x", false, true);
    const std::string output = fake.state().standardOutput;
    raiseFailure(kPathFileAccessError);

    EXPECT_EQ(0, EndOfStep(372));
    EXPECT_EQ(1, gBeforeEndRuns);
    EXPECT_EQ(2, gHandlesOpenBeforeEnd);  // the clock stops before the closes
    EXPECT_EQ(0, fake.state().openHandles);
    // Number 1 was in use until the end, so getting it back shows that the file numbers were
    // released and not just the system's handles.
    EXPECT_EQ(1, freeFileNumber());
    // Both lines are in the file although a failure was pending when it was closed, so ending the
    // program loses no written output.
    EXPECT_EQ("Bin,\r\nx\r\n", fake.state().files["out.csv"]);
    EXPECT_EQ(output, fake.state().standardOutput);  // no closing words
  }
}

TEST_F(FailureTest, OtherAnswersAskAgain) {
  ScopedFakePlatform fake;
  // Three lines are refused before the accepted one, which gives one full dialog and three further
  // questions. The line holding a single blank is among them: it is not the empty line that means
  // yes.
  fake.state().standardInput = "maybe\nyess\n \nYes\n";
  raiseFailure(kPathNotFound);
  EXPECT_EQ(-1, EndOfStep(368));
  EXPECT_EQ(std::string(kDialog76At368) + "Yes/No? Yes/No? Yes/No? ",
            fake.state().standardError);
  EXPECT_EQ(0, failureState().pendingFailure);
}

TEST_F(FailureTest, EndOfInputMeansNo) {
  // The input ends at once, after a refused line, and after a refused line without a line end.
  // Each must end the program, as asking again could never get an answer.
  for (const char* input : {"", "maybe\n", "maybe"}) {
    SCOPED_TRACE(std::string("input \"") + input + "\"");
    ScopedFakePlatform fake;
    fake.state().standardInput = input;
    openFile("out.csv", FileMode::kWriting, 1);
    raiseFailure(kPathNotFound);
    EXPECT_EQ(0, EndOfStep(368));
    EXPECT_EQ(0, fake.state().openHandles);
  }
}

TEST_F(FailureTest, OnlyTheFirstFailureOfAStepIsReported) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "\n";
  raiseFailure(kFileNotFound);
  raiseFailure(kPermissionDenied);
  openFile("out.csv", FileMode::kWriting, 1);  // skipped: a failure is pending
  // The later permission failure did not overwrite the first number, which is the one that tells
  // what went wrong in the step.
  EXPECT_EQ(kFileNotFound, failureState().pendingFailure);
  EXPECT_EQ(-1, EndOfStep(73));
  EXPECT_EQ(
      "\nUnhandled Error #53\nLine:73\nFile not found\nContinue?\nYes/No? ",
      fake.state().standardError);
  EXPECT_EQ(0u, fake.state().files.count("out.csv"));
}

TEST_F(FailureTest, NumbersOfZeroOrLessBecomeIllegalFunctionCall) {
  // The last value is the smallest 32-bit integer, written as a subtraction because 2147483648
  // does not fit an int literal. All three are replaced when raised, so the dialog shows 5 and not
  // the number given.
  for (const int32_t number : {0, -1, -2147483647 - 1}) {
    SCOPED_TRACE("number " + std::to_string(number));
    ScopedFakePlatform fake;
    fake.state().standardInput = "y\n";
    raiseFailure(number);
    EXPECT_EQ(kIllegalFunctionCall, failureState().pendingFailure);
    EXPECT_EQ(-1, EndOfStep(12));
    EXPECT_EQ(
        "\nUnhandled Error #5\nLine:12\nIllegal function call\nContinue?\n"
        "Yes/No? ",
        fake.state().standardError);
  }
}

TEST_F(FailureTest, UnknownNumberIsShownAsUnprintable) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "y\n";
  raiseFailure(99);
  EXPECT_EQ(-1, EndOfStep(1));
  EXPECT_EQ(
      "\nUnhandled Error #99\nLine:1\nUnprintable error\nContinue?\nYes/No? ",
      fake.state().standardError);
}

TEST(FailureText, EveryNumberHasItsText) {
  struct Case {
    int32_t number;
    const char* text;
  };
  // The numbers with a text of their own come first; the rest lie below, between and above them
  // and share the fallback text.
  const Case cases[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {9, "Subscript out of range"},  {52, "Bad file name or number"},
      {53, "File not found"},         {54, "Bad file mode"},
      {55, "File already open"},      {62, "Input past end of file"},
      {68, "Device unavailable"},     {70, "Permission denied"},
      {75, "Path/File access error"}, {76, "Path not found"},
      {0, "Unprintable error"},       {1, "Unprintable error"},
      {7, "Unprintable error"},       {61, "Unprintable error"},
      {32767, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.text, failureText(c.number)) << "failure " << c.number;
  }
}

// ---- The step end without a failure ----

TEST_F(FailureTest, StepEndWithoutTheFlagDoesNothing) {
  ScopedFakePlatform fake;
  failureState().dueWork = countDueWork;
  // The hook is set, but without the flag the step end does not call it: the flag alone decides
  // whether there is work to do.
  EXPECT_EQ(-1, EndOfStep(77));
  EXPECT_EQ(0, gDueWorkRuns);
  EXPECT_EQ("", fake.state().standardError);
}

TEST_F(FailureTest, StepEndWithTheFlagRunsTheDueWorkOnce) {
  ScopedFakePlatform fake;
  failureState().dueWork = countDueWork;
  raiseEventFlag();
  EXPECT_EQ(-1, EndOfStep(77));
  EXPECT_EQ(1, gDueWorkRuns);
  EXPECT_FALSE(failureState().eventFlag.load());
  EXPECT_EQ(-1, EndOfStep(78));
  EXPECT_EQ(1, gDueWorkRuns);
  EXPECT_EQ("", fake.state().standardError);

  // A missing hook must not leave the flag set, or every following step end would find work that
  // cannot be done.
  failureState().dueWork = nullptr;  // none set: the flag is simply cleared
  raiseEventFlag();
  EXPECT_EQ(-1, EndOfStep(77));
  EXPECT_FALSE(failureState().eventFlag.load());
}

TEST_F(FailureTest, DueWorkWaitsForTheStepAfterTheDialog) {
  ScopedFakePlatform fake;
  failureState().dueWork = countDueWork;
  fake.state().standardInput = "y\n";
  raiseEventFlag();  // a refresh fell due
  raiseFailure(kPathNotFound);
  EXPECT_EQ(-1, EndOfStep(368));
  EXPECT_EQ(0, gDueWorkRuns);  // the dialog, not the refresh
  // The flag is not raised again between the two step ends, so the request made before the dialog
  // has to outlive it and be met here, one step late.
  EXPECT_EQ(-1, EndOfStep(370));
  EXPECT_EQ(1, gDueWorkRuns);
}

// Where the system shows message boxes, the dialog is one: its caption and
// text lines are those of the console form, and nothing reaches the console.
TEST_F(FailureTest, MessageBoxShowsTheDialogAndItsAnswerDecides) {
  struct Case {
    DialogAnswer answer;
    int exitCode;  // -1: the program goes on
  };
  for (const Case& c :
       {Case{DialogAnswer::kYes, -1}, Case{DialogAnswer::kNo, 0}}) {
    SCOPED_TRACE(c.exitCode);
    ScopedFakePlatform fake;
    fake.state().messageBoxAnswers = {c.answer};
    // This line would be refused as an answer and is there to show that the box's answer is used
    // and the input stays untouched.
    fake.state().standardInput = "next\n";
    raiseFailure(kPathNotFound);
    EXPECT_EQ(c.exitCode, EndOfStep(368));
    ASSERT_EQ(1u, fake.state().messageBoxesShown.size());
    // The fake records a box as its caption, a bar and its text. Unlike the console form, the text
    // ends at the question, with no Yes/No line.
    EXPECT_EQ("Unhandled Error #76|Line:368\nPath not found\nContinue?",
              fake.state().messageBoxesShown[0]);
    EXPECT_EQ("", fake.state().standardError);
    EXPECT_EQ(0u, fake.state().inputPosition);  // no answer read from input
  }
}

TEST_F(FailureTest, CriticalMessageBoxEndsTheProgramWithoutTheConsole) {
  ScopedFakePlatform fake;
  fake.state().messageBoxAnswers = {DialogAnswer::kOk};
  int code = -1;
  try {
    failCritically("Out of memory", "Critical Error #12");
  } catch (const ProcessEnded& ended) {
    code = ended.code;
  }
  EXPECT_EQ(0, code);
  ASSERT_EQ(1u, fake.state().messageBoxesShown.size());
  EXPECT_EQ("Critical Error #12|Out of memory",
            fake.state().messageBoxesShown[0]);
  EXPECT_EQ("", fake.state().standardError);
}

// ---- Ending the program ----

TEST_F(FailureTest, CriticalDialogEndsTheProgramAtOnce) {
  // The answer does not matter here: an empty line, the end of the input and any other text all
  // end the program after one question.
  for (const char* input : {"\n", "", "anything\n"}) {
    SCOPED_TRACE(std::string("input \"") + input + "\"");
    ScopedFakePlatform fake;
    fake.state().standardInput = input;
    openFile("out.csv", FileMode::kWriting, 1);
    writeText("before", false);
    int code = -1;
    try {
      failCritically("Out of memory", "Critical Error #1");
    } catch (const ProcessEnded& ended) {
      code = ended.code;
    }
    EXPECT_EQ(0, code);
    EXPECT_EQ("\nCritical Error #1\nOut of memory\nOK? ",
              fake.state().standardError);
    EXPECT_EQ("before", fake.state().standardOutput);
    // Nothing is closed on this path, in contrast to endProgram and the answer No, which bring the
    // count to 0.
    EXPECT_EQ(1, fake.state().openHandles);  // left to the system
  }
}

TEST_F(FailureTest, EndProgramClosesFilesEvenWithAFailurePending) {
  ScopedFakePlatform fake;
  gFake = &fake.state();
  failureState().beforeProgramEnd = countBeforeEnd;
  fake.state().files["in.fa"] = "x";
  openFile("in.fa", FileMode::kReading, 1);
  // Number 2 is left unused, so closing has to go on past a gap in the file numbers to reach this
  // file.
  openFile("out.csv", FileMode::kWriting, 3);
  raiseFailure(kPathFileAccessError);
  // Stays -1 if endProgram returns without ending the process, so the check for 0 below catches
  // that too.
  int code = -1;
  try {
    endProgram();
  } catch (const ProcessEnded& ended) {
    code = ended.code;
  }
  EXPECT_EQ(0, code);
  EXPECT_EQ(1, gBeforeEndRuns);
  EXPECT_EQ(0, fake.state().openHandles);
}

}  // namespace
}  // namespace torvapex
