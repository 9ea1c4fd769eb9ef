/*
 * Runs the parameter review screen against scripted keyboard input on a fake platform and compares
 * the text it prints. Each test takes default parameters, changes them if needed, and passes them
 * with an input string to one helper, which reports the output, whether the call returned and
 * whether the input was used up. Together the two flags pin the number of lines read: one read too
 * many ends the run by exception, one too few leaves input over. The expected screens hold the
 * default values, so a changed default shows up here as a failure.
 */
#include "driver/review_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_screens.h"
#include "support/fake_platform.h"
#include "textio/console.h"

namespace torvapex {
namespace {

// The brackets show the default directory, so this text matches only while the dialogue starts
// from unedited defaults.
constexpr char kFirstDialogueQuestion[] =
    "Working directory .................. [ .\\ ]? ";

// Twelve Enter presses: every question of the dialogue with the two default
// enzymes.
const std::string kAllEnterDialogue(12, '\n');

struct ReviewRun {
  std::string output;
  bool returned = false;  // false when the scripted input ran out
  bool inputUsedUp = false;
};

// The parameters are taken by reference, so edits made in the dialogue stay in the caller's
// object. The fake platform is created anew for each call, so no input or output carries over
// between runs.
ReviewRun review(WorkingParameters& parameters, const std::string& input) {
  ScopedFakePlatform fake;
  fake.state().standardInput = input;
  ReviewRun run;
  try {
    reviewParameters(parameters);
    run.returned = true;
  } catch (const ProcessEnded&) {
  }
  // Needed on both paths, and before the output is copied: text still held by the console would
  // otherwise be absent from the result.
  flushConsole();
  run.output = fake.state().standardOutput;
  run.inputUsedUp = fake.state().inputPosition == input.size();
  return run;
}

WorkingParameters defaults() {
  WorkingParameters parameters;
  setDefaults(parameters);
  return parameters;
}

// The enzyme lines of the first screen in `output`.
std::vector<std::string> enzymeLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    // A call to rfind with position 0 can match only at the start, so this is a prefix test.
    if (line.rfind("Enzyme(", 0) == 0) lines.push_back(line);
    // Stopping at the question keeps a redrawn second screen from adding its enzyme lines again.
    if (line.rfind("Are the current", 0) == 0) break;
  }
  return lines;
}

TEST(ReviewScreen, DefaultScreenThenConfirmation) {
  WorkingParameters parameters = defaults();
  const ReviewRun run = review(parameters, "y\n\n");
  EXPECT_TRUE(run.returned);
  EXPECT_TRUE(run.inputUsedUp);
  EXPECT_EQ(run.output, std::string(kDefaultScreen) + kConfirmed);
}

// With the final newline left out, the confirmation is still printed, but the next read finds no
// input and the call ends by exception.
TEST(ReviewScreen, ConfirmationWaitsForEnter) {
  WorkingParameters parameters = defaults();
  const ReviewRun run = review(parameters, "y\n");
  EXPECT_FALSE(run.returned)
      << "returned without the entry after the confirmation";
  EXPECT_EQ(run.output, std::string(kDefaultScreen) + kConfirmed);
}

TEST(ReviewScreen, AnswerDecidesBetweenConfirmEditAndRedraw) {
  enum Outcome { kConfirm, kEdit, kRedraw };
  struct Case {
    const char* answer;
    Outcome outcome;
  };
  const Case cases[] = {
      {"y", kConfirm},     {"Y", kConfirm},  {"", kEdit},     {"n", kEdit},
      {"N", kEdit},        {"yes", kRedraw}, {"x", kRedraw},  {"0", kRedraw},
      {" y", kRedraw},     {"y ", kRedraw},  {"n ", kRedraw}, {"no", kRedraw},
      {"\"y\"", kConfirm},  // a quoted answer is the text inside the quotes
  };
  const std::string screen = kDefaultScreen;
  for (const Case& c : cases) {
    std::string input = std::string(c.answer) + "\n";
    // The count of Enters has to fit exactly. A spare one would answer the review question with an
    // empty line and open the dialogue again.
    if (c.outcome == kEdit) input += kAllEnterDialogue;
    input += "y\n\n";
    WorkingParameters parameters = defaults();
    const ReviewRun run = review(parameters, input);
    EXPECT_TRUE(run.returned) << "answer '" << c.answer << "'";
    EXPECT_TRUE(run.inputUsedUp) << "answer '" << c.answer << "'";
    switch (c.outcome) {
      case kConfirm:
        EXPECT_EQ(run.output, screen + kConfirmed)
            << "answer '" << c.answer << "'";
        break;
      case kRedraw:
        EXPECT_EQ(run.output, screen + screen + kConfirmed)
            << "answer '" << c.answer << "'";
        break;
      case kEdit: {
        // The screen, the dialogue (without a clear), the screen again.
        const std::string tail = screen + kConfirmed;
        // Guards the subtraction below, which is unsigned and would wrap on short output. Being an
        // ASSERT, it leaves the whole test, so later cases are not run.
        ASSERT_GT(run.output.size(), screen.size() + tail.size())
            << "answer '" << c.answer << "'";
        EXPECT_EQ(run.output.substr(0, screen.size()), screen)
            << "answer '" << c.answer << "'";
        EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail)
            << "answer '" << c.answer << "'";
        const std::string dialogue = run.output.substr(
            screen.size(), run.output.size() - screen.size() - tail.size());
        EXPECT_EQ(dialogue.rfind(kFirstDialogueQuestion, 0), 0u)
            << "answer '" << c.answer << "': " << dialogue;
        EXPECT_EQ(dialogue.find('\f'), std::string::npos)
            << "answer '" << c.answer << "'";
        break;
      }
    }
  }
}

TEST(ReviewScreen, EnzymeLinesMarkTheCutOnBothStrands) {
  struct Case {
    const char* site;
    int32_t cut;
    // The second offset is the site length minus the first: 4 - 10 = -6 for CATG, 6 - 1 = 5 for
    // GAATTC. A cut outside the site puts the backslash at the nearer end while the number stays
    // unclamped. Non-negative numbers carry a blank where the minus sign would be.
    const char* given;
    const char* second;
  };
  const Case cases[] = {
      {"CATG", 10, "5' CATG\\ 3' with cut offset position  10 ",
       "3' \\GTAC 5' with cut offset position -6 "},
      {"GAATTC", 1, "5' G\\AATTC 3' with cut offset position  1 ",
       "3' CTTAA\\G 5' with cut offset position  5 "},
      {"", 0, "5' \\ 3' with cut offset position  0 ",
       "3' \\ 5' with cut offset position  0 "},
      {"", 2, "5' \\ 3' with cut offset position  2 ",
       "3' \\ 5' with cut offset position -2 "},
  };
  for (const Case& c : cases) {
    WorkingParameters parameters = defaults();
    parameters.enzymeCount = 1;
    EnzymeEntry& entry = parameters.enzymes.row(1);
    entry.site = c.site;
    entry.siteCutOffset = c.cut;
    // Has to follow the changes to site and offset, since the second line is printed from what it
    // derives.
    deriveSecondStrand(entry);
    const ReviewRun run = review(parameters, "y\n\n");
    const std::vector<std::string> lines = enzymeLines(run.output);
    ASSERT_EQ(lines.size(), 2u) << c.site << "/" << c.cut;
    EXPECT_EQ(lines[0], std::string("Enzyme( 1 )= NlaIII - ") + c.given)
        << c.site << "/" << c.cut;
    EXPECT_EQ(lines[1], std::string("Enzyme( 1 )= NlaIII - ") + c.second)
        << c.site << "/" << c.cut;
  }
}

TEST(ReviewScreen, FiftyEnzymesShowAHundredLines) {
  WorkingParameters parameters = defaults();
  // Only the count is raised; the added rows stay unfilled, hence the empty name and site. Enzyme
  // n has its lines at indexes 2n - 2 and 2n - 1, so number 50 is at 98 and 99.
  parameters.enzymeCount = 50;
  const ReviewRun run = review(parameters, "y\n\n");
  const std::vector<std::string> lines = enzymeLines(run.output);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[98],
            "Enzyme( 50 )=  - 5' \\ 3' with cut offset position  0 ");
  EXPECT_EQ(lines[99],
            "Enzyme( 50 )=  - 3' \\ 5' with cut offset position  0 ");
}

TEST(ReviewScreen, EditedValuesShowOnTheNextScreen) {
  WorkingParameters parameters = defaults();
  // Edit: directory data, bin size 10, row 1 offset 10, row 2 sequence gaattc.
  const std::string input =
      "\n"
      "data\n\n\n10\n\n\n"
      "\n\n10\n"
      "\n"
      "gaattc\n"
      "\n"
      "y\n\n";
  const ReviewRun run = review(parameters, input);
  ASSERT_TRUE(run.returned);
  // Each screen starts with a form feed, so the last one marks the redraw after the edit.
  const size_t last = run.output.rfind('\f');
  ASSERT_NE(last, std::string::npos);
  const std::string screen = run.output.substr(last);
  // The entries come back normalised: the directory gains a backslash and the sequence is in
  // capitals. Row 2 keeps its offset 0, so its second strand is cut at 6 - 0 = 6.
  const char* expectedLines[] = {
      "Working directory .............. [ data\\ ]\n",
      "Fragment length bin size ....... [ 10 ]\n",
      "Enzyme( 1 )= NlaIII - 5' CATG\\ 3' with cut offset position  10 \n",
      "Enzyme( 1 )= NlaIII - 3' \\GTAC 5' with cut offset position -6 \n",
      "Enzyme( 2 )= MluCI - 5' \\GAATTC 3' with cut offset position  0 \n",
      "Enzyme( 2 )= MluCI - 3' CTTAAG\\ 5' with cut offset position  6 \n",
  };
  for (const char* line : expectedLines) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "in\n" << screen;
  }
}

}  // namespace
}  // namespace torvapex
