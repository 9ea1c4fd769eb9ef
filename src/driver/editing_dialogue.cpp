/*
 * Asks for the working parameters in turn, showing each current value in brackets, and stores
 * accepted answers straight into the caller's object, so there is no way to cancel earlier
 * answers. An empty text answer or a number outside the accepted range keeps the old value. The
 * enzyme count is settled before the enzyme rows are edited, because it decides how many of them
 * are asked for. ask ends the question and entry steps itself, while the code here ends the store
 * and echo steps that follow.
 */
#include "driver/editing_dialogue.h"

#include <cstdint>
#include <string>

#include "driver/dialogue_lines.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/number_text.h"
#include "textio/text_pieces.h"

namespace torvapex {
namespace {

// Statement numbers of the dialogue's steps, shown by a failure dialog.
constexpr int32_t kDirectoryQuestionStatement = 151;
constexpr int32_t kDirectoryEntryStatement = 152;
constexpr int32_t kDirectoryStoreStatement = 153;
constexpr int32_t kDirectoryNewStatement = 154;
constexpr int32_t kInputQuestionStatement = 155;
constexpr int32_t kInputEntryStatement = 156;
constexpr int32_t kInputStoreStatement = 157;
constexpr int32_t kInputNewStatement = 158;
constexpr int32_t kOutputQuestionStatement = 159;
constexpr int32_t kOutputEntryStatement = 160;
constexpr int32_t kOutputStoreStatement = 161;
constexpr int32_t kOutputNewStatement = 162;
constexpr int32_t kBinSizeQuestionStatement = 163;
constexpr int32_t kBinSizeEntryStatement = 164;
constexpr int32_t kBinSizeStoreStatement = 165;
constexpr int32_t kBinSizeNewStatement = 166;
constexpr int32_t kMaximumQuestionStatement = 167;
constexpr int32_t kMaximumEntryStatement = 168;
constexpr int32_t kMaximumStoreStatement = 169;
constexpr int32_t kMaximumNewStatement = 170;
constexpr int32_t kCountQuestionStatement = 171;
constexpr int32_t kCountEntryStatement = 172;
constexpr int32_t kCountStoreStatement = 173;
constexpr int32_t kCountNewStatement = 174;
// Statements 200 to 211 repeat for every enzyme, so the number in a failure dialog does not tell
// which row was being edited.
constexpr int32_t kSummaryStatement = 200;
constexpr int32_t kNameQuestionStatement = 201;
constexpr int32_t kNameEntryStatement = 202;
constexpr int32_t kNameStoreStatement = 203;
constexpr int32_t kSiteQuestionStatement = 204;
constexpr int32_t kSiteEntryStatement = 205;
constexpr int32_t kSiteStoreStatement = 206;
// The numbers do not follow running order here: the conversion (207) ends after the offset's
// question (208) and entry (209).
constexpr int32_t kOffsetConversionStatement = 207;
constexpr int32_t kOffsetQuestionStatement = 208;
constexpr int32_t kOffsetEntryStatement = 209;
constexpr int32_t kOffsetStoreStatement = 210;
constexpr int32_t kDeriveStatement = 211;

// Bin size and maximum: a positive answer that differs from `setting` replaces
// it. Returns true when it did.
bool askPositiveSetting(const char* question, const char* newLabel,
                        int32_t& setting, int32_t questionStatement,
                        int32_t entryStatement, int32_t storeStatement,
                        int32_t newStatement) {
  // The answer has 16 bits but the setting has 32, so 32767 is the largest value that can be
  // stored from here, even where the current setting shown is larger.
  int16_t answer = 0;
  // The list holds views, and the temporary text from numberText lives only until this call ends.
  // Building the list in a variable first would leave a dangling view.
  ask({question, numberText(setting), " ", "]"}, answer, questionStatement,
      entryStatement);
  // With a setting of 100, the answers 0, -5 and 100 change nothing and print no echo; 250 is
  // stored and echoed.
  const bool changed = answer > 0 && answer != setting;
  if (changed) setting = answer;
  endOfStep(storeStatement);
  if (!changed) return false;
  writeNumberValue(newLabel, setting);
  endOfStep(newStatement);
  return true;
}

// Edits one row in place. The three answers are stored as they come, so the site's question
// already shows nothing of the old name, and the derived data is rebuilt last.
void editEnzyme(int number, EnzymeEntry& entry) {
  const std::string row = enzymeRowText(number);
  // Made signed before the subtraction below, so an offset beyond the site's end gives a negative
  // count instead of wrapping to a huge unsigned one.
  const int64_t length = static_cast<int64_t>(entry.site.size());
  writeEnzymeLineStart(row, entry.name);
  // Shows the site split at its cut: GAATTC with offset 1 appears as "G AATTC".
  writeText(firstCharacters(entry.site, entry.siteCutOffset), false);
  writeText(" ", false);
  writeText(lastCharacters(entry.site, length - entry.siteCutOffset), false);
  writeText(" .. with cut offset position ", false);
  writeText(numberText(entry.siteCutOffset), false);
  writeText(" ", false);
  writeText("", true);
  endOfStep(kSummaryStatement);

  std::string answer;
  ask({"Enzyme(", row, " ", ") Name ........ [ ", entry.name, " ]"}, answer,
      kNameQuestionStatement, kNameEntryStatement);
  if (!answer.empty()) entry.name = answer;
  endOfStep(kNameStoreStatement);

  ask({"Enzyme(", row, " ", ") Sequence .... [ ", entry.site, " ]"}, answer,
      kSiteQuestionStatement, kSiteEntryStatement);
  // Stored in capitals because the scan window holds the sequence in capitals: gaattc becomes
  // GAATTC.
  if (!answer.empty()) entry.site = upperCase(answer);
  endOfStep(kSiteStoreStatement);

  // Read as text, not as a number, so that an empty answer (keep the offset) can be told from 0,
  // which is a valid offset.
  ask({"Enzyme(", row, " ", ") Cut offset .. [ ",
       numberText(entry.siteCutOffset), " ", " ]"},
      answer, kOffsetQuestionStatement, kOffsetEntryStatement);
  if (!answer.empty()) {
    // The typed value goes through a single-precision temporary, then into a
    // 16-bit number: 2.5 gives 2, 65536 gives 0, 40000 gives a negative number.
    // A hexadecimal or octal text too long for 64 bits raises failure 6 here
    // and the conversion delivers 0, which is then taken like any other value.
    const float single = static_cast<float>(textToNumber(answer));
    const int16_t offset = storeInteger16(single);
    endOfStep(kOffsetConversionStatement);
    // Zero passes and negatives do not: 40000 has become -25536 and leaves the old offset, while
    // 65536 has become 0 and is stored.
    if (offset >= 0 && offset != entry.siteCutOffset) {
      entry.siteCutOffset = offset;
    }
    endOfStep(kOffsetStoreStatement);
  }

  // Must follow both the site and the offset edits, since it works on the entry as it now stands.
  // It runs even when every answer was empty.
  deriveSecondStrand(entry);
  endOfStep(kDeriveStatement);
}

}  // namespace

void editParameters(WorkingParameters& parameters) {
  std::string answer;
  ask({"Working directory .................. [ ", parameters.workingDirectory,
       " ]"},
      answer, kDirectoryQuestionStatement, kDirectoryEntryStatement);
  // The input path is this text followed directly by the file name, so the separator has to be
  // part of it: "C:\data" is stored as "C:\data\". The test for an empty answer also guards
  // back(), which needs at least one character.
  if (!answer.empty()) {
    // Only a backslash counts as the final separator; "C:/tmp/" becomes
    // "C:/tmp/\".
    parameters.workingDirectory =
        answer.back() == '\\' ? answer : answer + "\\";
    endOfStep(kDirectoryStoreStatement);
    writeTextValue("New working directory .............. [ ",
                   parameters.workingDirectory);
    endOfStep(kDirectoryNewStatement);
  }

  ask({"Input file ......................... [ ", parameters.inputFileName,
       " ]"},
      answer, kInputQuestionStatement, kInputEntryStatement);
  // The name is kept as typed and nothing is opened here; a file that cannot be opened shows up in
  // runDigestion's open step.
  if (!answer.empty()) {
    parameters.inputFileName = answer;
    endOfStep(kInputStoreStatement);
    writeTextValue("New input file ..................... [ ",
                   parameters.inputFileName);
    endOfStep(kInputNewStatement);
  }

  ask({"Output file ........................ [ ", parameters.outputFileName,
       " ]"},
      answer, kOutputQuestionStatement, kOutputEntryStatement);
  if (!answer.empty()) {
    parameters.outputFileName = answer;
    endOfStep(kOutputStoreStatement);
    writeTextValue("New output file .................... [ ",
                   parameters.outputFileName);
    endOfStep(kOutputNewStatement);
  }

  askPositiveSetting("Fragment length category size ...... [",
                     "New Fragment length category size .. [",
                     parameters.binSize, kBinSizeQuestionStatement,
                     kBinSizeEntryStatement, kBinSizeStoreStatement,
                     kBinSizeNewStatement);
  askPositiveSetting("Maximum fragment length category ... [",
                     "New maximum fragment length category [",
                     parameters.maxFragmentLength, kMaximumQuestionStatement,
                     kMaximumEntryStatement, kMaximumStoreStatement,
                     kMaximumNewStatement);

  int16_t count = 0;
  ask({"Number of enzymes (1 to 50) ........ [",
       numberText(parameters.enzymeCount), " ", "]"},
      count, kCountQuestionStatement, kCountEntryStatement);
  // With a count of 3, the answers 0, 51 and 3 leave it alone. The 50 in the question is plain
  // text, so it must be changed together with kMaxEnzymes.
  const bool countChanged =
      count >= 1 && count <= kMaxEnzymes && count != parameters.enzymeCount;
  if (countChanged) parameters.enzymeCount = count;
  endOfStep(kCountStoreStatement);
  if (countChanged) {
    writeNumberValue("New number of enzymes .............. [",
                     parameters.enzymeCount);
    endOfStep(kCountNewStatement);
  }

  // Rows are numbered from 1 and the loop uses the count just stored: raising it from 2 to 5 asks
  // for five rows, while lowering it leaves the rows beyond it untouched.
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    editEnzyme(number, parameters.enzymes.row(number));
  }
}

}  // namespace torvapex
