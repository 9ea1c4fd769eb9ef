/*
 * Draws the parameter screen and repeats it until the user accepts it. Every pass prints afresh
 * from the same parameters object, so a change made in the editing dialogue appears on the next
 * pass and still has to be confirmed. Each step is closed by endOfStep with its own statement
 * number, so a failure is reported against the step it happened in.
 */
#include "driver/review_screen.h"

#include <cstdint>
#include <string>

#include "driver/dialogue_lines.h"
#include "driver/editing_dialogue.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/number_text.h"
#include "textio/text_pieces.h"

namespace torvapex {
namespace {

// Statement numbers of the screen's steps, shown by a failure dialog.
constexpr int32_t kClearStatement = 101;
constexpr int32_t kRuleStatement = 102;
constexpr int32_t kTitleStatement = 103;
constexpr int32_t kBlankAfterTitleStatement = 104;
constexpr int32_t kHeadingStatement = 105;
constexpr int32_t kSecondRuleStatement = 106;
constexpr int32_t kDirectoryStatement = 107;
constexpr int32_t kInputFileStatement = 108;
constexpr int32_t kOutputFileStatement = 109;
constexpr int32_t kBinSizeStatement = 110;
constexpr int32_t kMaximumStatement = 111;
constexpr int32_t kEnzymeCountStatement = 112;
// This number and the next are used again for each enzyme row, so a failure there tells the strand
// but not the row.
constexpr int32_t kGivenStrandStatement = 113;
constexpr int32_t kSecondStrandStatement = 114;
constexpr int32_t kBlankAfterEnzymesStatement = 115;
constexpr int32_t kQuestionStatement = 116;
constexpr int32_t kAnswerStatement = 117;
constexpr int32_t kEditStatement = 118;
constexpr int32_t kConfirmedStatement = 119;
constexpr int32_t kConfirmedEntryStatement = 120;

constexpr char kRule[] = "---------------------------";

// One line of an enzyme on one strand: its name, the strand's ends, the site
// with a backslash at the cut, and the offset. `fivePrimeFirst` is true for the
// given strand.
void writeEnzymeLine(int number, const EnzymeEntry& entry,
                     const std::string& site, int32_t cutOffset,
                     bool fivePrimeFirst) {
  // Being signed, this makes length - cutOffset negative for an offset beyond the site's end,
  // where an unsigned size would wrap to a huge count.
  const int64_t length = static_cast<int64_t>(site.size());
  writeEnzymeLineStart(enzymeRowText(number), entry.name);
  writeText(fivePrimeFirst ? "5' " : "3' ", false);
  writeText(firstCharacters(site, cutOffset), false);
  writeText("\\", false);
  writeText(lastCharacters(site, length - cutOffset), false);
  writeText(fivePrimeFirst ? " 3'" : " 5'", false);
  writeText(" with cut offset position ", false);
  writeText(numberText(cutOffset), false);
  writeText(" ", false);
  writeText("", true);
}

void showParameters(const WorkingParameters& parameters) {
  runCommand(parameters.clearCommand);
  endOfStep(kClearStatement);
  writeText(kRule, true);
  endOfStep(kRuleStatement);
  writeText("TORVAPEX 0.1", true);
  endOfStep(kTitleStatement);
  writeText("", true);
  endOfStep(kBlankAfterTitleStatement);
  writeText("Current working parameters:", true);
  endOfStep(kHeadingStatement);
  writeText(kRule, true);
  endOfStep(kSecondRuleStatement);
  writeTextValue("Working directory .............. [ ",
                 parameters.workingDirectory);
  endOfStep(kDirectoryStatement);
  writeTextValue("Input file ..................... [ ",
                 parameters.inputFileName);
  endOfStep(kInputFileStatement);
  writeTextValue("Output file .................... [ ",
                 parameters.outputFileName);
  endOfStep(kOutputFileStatement);
  writeNumberValue("Fragment length bin size ....... [", parameters.binSize);
  endOfStep(kBinSizeStatement);
  writeNumberValue("Maximum fragment length bin .... [",
                   parameters.maxFragmentLength);
  endOfStep(kMaximumStatement);
  writeNumberValue("Number of enzymes (1 to 50) .... [",
                   parameters.enzymeCount);
  endOfStep(kEnzymeCountStatement);
  // Rows are numbered from 1 and row() subtracts 1 without a range check, so enzymeCount must not
  // exceed 50 here.
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    const EnzymeEntry& entry = parameters.enzymes.row(number);
    writeEnzymeLine(number, entry, entry.site, entry.siteCutOffset, true);
    endOfStep(kGivenStrandStatement);
    // The second strand is shown as stored; nothing is derived here, so secondSite and
    // secondCutOffset must already match the given strand.
    writeEnzymeLine(number, entry, entry.secondSite, entry.secondCutOffset,
                    false);
    endOfStep(kSecondStrandStatement);
  }
  writeText("", true);
  endOfStep(kBlankAfterEnzymesStatement);
}

}  // namespace

void reviewParameters(WorkingParameters& parameters) {
  for (;;) {
    showParameters(parameters);
    std::string answer;
    ask({"Are the current working parameters good (y/n) .. [ n ]"}, answer,
        kQuestionStatement, kAnswerStatement);
    const std::string lowered = lowerCase(answer);
    // An empty answer counts as the n shown in brackets, so Enter alone opens the editing dialogue
    // and never confirms.
    if (answer.empty() || lowered == "n") {
      editParameters(parameters);
      endOfStep(kEditStatement);
      continue;
    }
    // Anything but y or Y shows the screen again, without a message.
    if (lowered != "y") continue;
    writeText("Working parameters are confirmed. Press enter to continue. ",
              false);
    endOfStep(kConfirmedStatement);
    // The value read is not used; the entry only holds the confirmation on screen until the user
    // answers.
    float ignored = 0;
    readEntry(ignored);
    endOfStep(kConfirmedEntryStatement);
    return;
  }
}

}  // namespace torvapex
