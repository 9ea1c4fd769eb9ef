/*
 * Tests the refresh clock, the four-line progress display and the way the two meet at the end of a
 * program step. The clock tests give clockCheck made-up times and a local timer; the display tests
 * call refreshProgressDisplay and compare the fake platform's standard output. The last group arms
 * the real timer, marks a refresh as due by hand and lets endOfStep run it. Marking prints nothing
 * by itself, so such a test has to arm first, then mark, then end a step.
 */
#include "report/progress_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "digest/sequence_reader.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "support/fake_platform.h"
#include "textio/failure.h"

namespace torvapex {
namespace {

// The 45th character is the A of "sample A", so the shown part ends just before the comma and the
// dots follow the A directly.
const char kLongHeader[] =
    ">seq7 contig assembled from reads of sample A, lane 3, run 12";

// The four progress lines after the clear (a form feed: the fake output is not
// a terminal).
std::string display(const std::string& recordLine,
                    const std::string& compareLine) {
  return "\fFile: kelbrant.fa will be used as input.\n"
         "File: kelbrant-digested.csv will be used as output.\n" +
         recordLine + "\n" + compareLine + "\n";
}

TEST(ClockCheck, TimerRules) {
  struct Case {
    const char* name;
    bool switchedOn;
    DueState state;
    int64_t lastDue;
    int64_t now;
    bool marked;  // result, due state due and event flag raised
    int64_t lastDueAfter;
  };
  // With an interval of 1000, a last due time of 1500 makes 2500 the next one. Checks at 2501 and
  // 3499 move the timer on to 2500, which keeps its rhythm; from 3500, a whole interval late, it
  // takes the current time, so missed refreshes are not made up one by one. A last due time of 0
  // means that no time has been recorded yet.
  const Case cases[] = {
      {"first check only records the time", true, DueState::kIdle, 0, 1500,
       false, 1500},
      {"first check needs more than one interval", true, DueState::kIdle, 0,
       1000, false, 0},
      {"exactly one interval is not enough", true, DueState::kIdle, 1500, 2500,
       false, 1500},
      {"more than one interval", true, DueState::kIdle, 1500, 2501, true, 2500},
      {"late by less than an interval", true, DueState::kIdle, 1500, 3499, true,
       2500},
      {"late by a whole interval resets to now", true, DueState::kIdle, 1500,
       3500, true, 3500},
      {"very late resets to now", true, DueState::kIdle, 1500, 9000, true,
       9000},
      {"a due timer is left alone", true, DueState::kDue, 1500, 9000, false,
       1500},
      {"a running timer is left alone", true, DueState::kRunning, 1500, 9000,
       false, 1500},
      {"switched off does nothing", false, DueState::kIdle, 1500, 9000, false,
       1500},
      {"switched off, first check", false, DueState::kIdle, 0, 9000, false, 0},
  };
  for (const Case& c : cases) {
    // A new fake for each case: the event flag lives in the shared failure state, and one left by
    // a marked case would fail the next unmarked case.
    ScopedFakePlatform fake;
    ProgressTimer timer;
    timer.intervalMilliseconds = 1000;
    timer.switchedOn = c.switchedOn;
    timer.dueState = c.state;
    timer.lastDueTime = c.lastDue;
    EXPECT_EQ(c.marked, clockCheck(timer, c.now)) << c.name;
    EXPECT_EQ(c.lastDueAfter, timer.lastDueTime.load()) << c.name;
    EXPECT_EQ(c.marked ? DueState::kDue : c.state, timer.dueState.load())
        << c.name;
    EXPECT_EQ(c.marked, failureState().eventFlag.load()) << c.name;
  }
}

TEST(ClockCheck, OneRefreshPerIntervalWhileTheProgramKeepsUp) {
  ScopedFakePlatform fake;
  ProgressTimer timer;
  timer.intervalMilliseconds = 1000;
  timer.switchedOn = true;
  int marks = 0;
  // A check every millisecond for ten seconds, each due refresh done at once.
  for (int64_t now = 1; now <= 10000; ++now) {
    if (clockCheck(timer, now)) {
      ++marks;
      // Plays the part of the finished refresh. Without it the timer would stay due, clockCheck
      // would leave it alone and the count would stop at 1.
      timer.dueState = DueState::kIdle;
    }
  }
  // The first check after one second only records the time.
  EXPECT_EQ(8, marks);
  // The time is recorded at 1001, the first mark comes at 2002 and the eighth at 9002, which sets
  // the last due time to 9001. A ninth would need 10002, past the end of the loop.
  EXPECT_EQ(9001, timer.lastDueTime.load());
}

TEST(ProgressDisplay, ShowsTheFourLines) {
  struct Case {
    const char* name;
    SequenceRecord record;
    std::string recordLine;
    std::string compareLine;
  };
  // The dots follow the header whether or not it was cut, even an empty one. 9876543210 does not
  // fit in 32 bits, so a narrowed count would show.
  const Case cases[] = {
      {"long header cut at 45 characters",
       {7, kLongHeader, 913, ""},
       "Processing record No. 7  >seq7 contig assembled from reads of sample "
       "A...",
       "Comparing: 913 "},
      {"empty input", {}, "Processing record No. 0  ...", "Comparing: 0 "},
      {"short header shown whole",
       {12, ">chr2", 9876543210, ""},
       "Processing record No. 12  >chr2...",
       "Comparing: 9876543210 "},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    WorkingParameters parameters;
    setDefaults(parameters);
    refreshProgressDisplay(progressSettings(parameters), c.record);
    EXPECT_EQ(display(c.recordLine, c.compareLine), fake.state().standardOutput)
        << c.name;
    EXPECT_EQ(0, failureState().pendingFailure) << c.name;
  }
}

TEST(ProgressDisplay, ShowsTheNamesWithoutTheDirectory) {
  ScopedFakePlatform fake;
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.workingDirectory = "data\\";
  parameters.inputFileName = "in put.fa";
  parameters.outputFileName = "out.csv";
  refreshProgressDisplay(progressSettings(parameters), SequenceRecord{});
  EXPECT_EQ(
      "\fFile: in put.fa will be used as input.\n"
      "File: out.csv will be used as output.\n"
      "Processing record No. 0  ...\n"
      "Comparing: 0 \n",
      fake.state().standardOutput);
}

// The real timer, armed under the fake clock, which stands still: the clock
// thread never marks a refresh itself, so the test marks it as the clock would.
class ArmedTimerTest : public testing::Test {
 protected:
  void SetUp() override { setDefaults(parameters_); }
  // Stops the clock while the fake and the record still exist, since TearDown runs before the
  // fixture's members are destroyed.
  void TearDown() override { stopProgressClock(); }

  // Leaves the same two traces as a successful clockCheck, the due state and the event flag, so
  // endOfStep takes it for a real due refresh.
  void markDue(ProgressTimer& timer) {
    timer.dueState = DueState::kDue;
    raiseEventFlag();
  }

  ScopedFakePlatform fake_;
  WorkingParameters parameters_;
  SequenceRecord record_{3, ">r3", 40, ""};
  const std::string display_ =
      display("Processing record No. 3  >r3...", "Comparing: 40 ");
};

TEST_F(ArmedTimerTest, ArmingSetsUpTheRun) {
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  EXPECT_TRUE(timer.switchedOn.load());
  EXPECT_EQ(1000, timer.intervalMilliseconds.load());
  EXPECT_EQ(DueState::kIdle, timer.dueState.load());
  EXPECT_NE(nullptr, failureState().dueWork);
  EXPECT_NE(nullptr, failureState().beforeProgramEnd);
  EXPECT_EQ("", fake_.state().standardOutput);
}

TEST_F(ArmedTimerTest, DueRefreshRunsAtTheStepEnd) {
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  markDue(timer);
  EXPECT_EQ("", fake_.state().standardOutput);
  endOfStep(78);
  EXPECT_EQ(display_, fake_.state().standardOutput);
  EXPECT_EQ(DueState::kIdle, timer.dueState.load());
  // Nothing is queued: the next step end shows nothing more.
  endOfStep(78);
  EXPECT_EQ(display_, fake_.state().standardOutput);
}

TEST_F(ArmedTimerTest, RefreshShowsTheRecordAsItIsNow) {
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  // Changed after arming: the display must follow the caller's record, not a copy taken at arming,
  // which would still show 40.
  record_.charactersRead = 41;
  markDue(timer);
  endOfStep(78);
  EXPECT_EQ(display("Processing record No. 3  >r3...", "Comparing: 41 "),
            fake_.state().standardOutput);
}

TEST_F(ArmedTimerTest, SwitchingOffDropsAMarkedRefresh) {
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  markDue(timer);
  stopProgressTimer(timer);
  EXPECT_FALSE(timer.switchedOn.load());
  EXPECT_EQ(DueState::kIdle, timer.dueState.load());
  // Back at 0, the timer treats the next check as a first one, which records the time without
  // marking a refresh.
  EXPECT_EQ(0, timer.lastDueTime.load());
  endOfStep(404);
  EXPECT_EQ("", fake_.state().standardOutput);
}

TEST_F(ArmedTimerTest, DueRefreshWaitsForTheFailureToBeAnswered) {
  fake_.state().standardInput = "y\n";
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  markDue(timer);
  // The failure comes while a refresh is already due. The next step end spends itself on the
  // dialog, answered by the "y", and the refresh stays due until the step end after it.
  raiseFailure(75);
  endOfStep(370);  // the dialog only
  EXPECT_EQ("", fake_.state().standardOutput);
  EXPECT_EQ(DueState::kDue, timer.dueState.load());
  endOfStep(372);
  EXPECT_EQ(display_, fake_.state().standardOutput);
}

TEST_F(ArmedTimerTest, RefreshFallingDueDuringTheDirectOneFollowsIt) {
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), record_);
  markDue(timer);
  // The program flow's own refresh: the due one must not start inside it.
  refreshProgressDisplay(progressSettings(parameters_), record_);
  EXPECT_EQ(display_, fake_.state().standardOutput);
  // The direct refresh neither runs the due one nor clears its mark, so the step end shows the
  // same text a second time.
  EXPECT_EQ(DueState::kDue, timer.dueState.load());
  endOfStep(367);
  EXPECT_EQ(display_ + display_, fake_.state().standardOutput);
  EXPECT_EQ(DueState::kIdle, timer.dueState.load());
}

TEST_F(ArmedTimerTest, SecondRunArmsTheTimerAgain) {
  ProgressTimer& first =
      armProgressTimer(progressSettings(parameters_), record_);
  stopProgressTimer(first);
  // Its values differ from record_, so the text proves that arming again also replaced the record.
  SequenceRecord second{1, ">b", 2, ""};
  ProgressTimer& timer =
      armProgressTimer(progressSettings(parameters_), second);
  EXPECT_TRUE(timer.switchedOn.load());
  markDue(timer);
  endOfStep(78);
  EXPECT_EQ(display("Processing record No. 1  >b...", "Comparing: 2 "),
            fake_.state().standardOutput);
}

}  // namespace
}  // namespace torvapex
