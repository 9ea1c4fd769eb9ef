/*
 * Runs the main digestion on screen rows and turns the engine's pending failure into a bool.
 * entriesOf converts the rows, digest sends the genome file through the reader into a
 * distribution, and runMainDigestion also writes the report and reads it back. The failure state
 * is shared with the file layer, so it is checked and cleared before a result is returned.
 */
#include "screen/engine_adapter.h"

#include <fstream>
#include <iterator>

#include "digest/sequence_reader.h"
#include "report/report_writer.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// False, with the failure cleared, when one is pending.
bool clearFailure() {
  if (!failurePending()) return true;
  failureState().pendingFailure = 0;
  return false;
}

}  // namespace

namespace {

std::vector<EnzymeEntry> entriesOf(const std::vector<ScreenEnzyme>& rows) {
  std::vector<EnzymeEntry> entries(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    entries[k].site = rows[k].site;
    entries[k].siteCutOffset = rows[k].offset;
    entries[k].name = rows[k].name;
    // Comes after the site and cut offset are set, because the entry is its only input.
    deriveSecondStrand(entries[k]);
  }
  return entries;
}

bool digest(const std::string& genomePath,
            const std::vector<EnzymeEntry>& entries, int32_t binSize,
            int32_t maxFragmentLength, LengthDistribution& distribution) {
  DigestSettings settings;
  settings.binSize = binSize;
  settings.maxFragmentLength = maxFragmentLength;
  settings.enzymes = entries;
  SequenceRecord record;
  DigestionRun run;
  // Must precede digestLines, which is handed neither settings nor distribution and depends on
  // what is set up here.
  startDigestion(settings, record, distribution, run);
  const int16_t input = freeFileNumber();
  openFile(genomePath, FileMode::kReading, input);
  if (!clearFailure()) return false;
  digestLines(input, record, run);
  // Closing before the failure is examined releases the file number even when reading failed.
  closeFile(input);
  return clearFailure();
}

}  // namespace

bool runMainDistribution(const std::string& genomePath,
                         const std::vector<ScreenEnzyme>& rows, int32_t binSize,
                         int32_t maxFragmentLength,
                         LengthDistribution& distribution) {
  return digest(genomePath, entriesOf(rows), binSize, maxFragmentLength,
                distribution);
}

bool runMainDigestion(const std::string& genomePath,
                      const std::vector<ScreenEnzyme>& rows, int32_t binSize,
                      int32_t maxFragmentLength, const std::string& reportPath,
                      std::string& report) {
  // Kept in a named local because target.enzymes is only a view of it and is read while the report
  // is written.
  const std::vector<EnzymeEntry> entries = entriesOf(rows);
  LengthDistribution distribution;
  if (!digest(genomePath, entries, binSize, maxFragmentLength, distribution)) {
    return false;
  }
  ReportSettings target;
  target.fileName = reportPath;
  target.enzymes = entries;
  const int16_t number = writeDistributionReport(target, distribution);
  closeFile(number);
  // One check covers the open, the writes and the close. The file is read back only after the
  // close, when the report is complete.
  if (!clearFailure()) return false;
  std::ifstream file(reportPath, std::ios::binary);
  report.assign(std::istreambuf_iterator<char>(file),
                std::istreambuf_iterator<char>());
  return true;
}

}  // namespace torvapex
