// Writes the seven-line distribution report of a run, item by item, each step
// under its own statement number so that a failure is reported where it
// happened.

#ifndef TORVAPEX_REPORT_REPORT_WRITER_H_
#define TORVAPEX_REPORT_REPORT_WRITER_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "digest/enzyme.h"
#include "digest/fragment_counter.h"

namespace torvapex {

// Where a report goes and what its first line names, filled by the program
// that writes it. Nothing is copied: the texts and the entries must outlive
// the call.
struct ReportSettings {
  std::string_view directory;  // the file's name is directory + fileName
  std::string_view fileName;
  std::span<const EnzymeEntry> enzymes;  // named in table order
};

// Opens directory + fileName for writing under the lowest free file number
// (statements 367, 368) and writes the seven lines (statements 370 to 404).
// Returns the 16-bit file number, left open for the caller to close. Raises
// through the file operations: 53/68/70/76 at the open, 52/70/75 at a write.
int16_t writeDistributionReport(const ReportSettings& settings,
                                const LengthDistribution& distribution);

}  // namespace torvapex

#endif  // TORVAPEX_REPORT_REPORT_WRITER_H_
