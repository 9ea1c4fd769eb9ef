// Writes the seven-line distribution report of a run, item by item, each step
// under its own statement number so that a failure is reported where it
// happened.

#ifndef TORVAPEX_REPORT_REPORT_WRITER_H_
#define TORVAPEX_REPORT_REPORT_WRITER_H_

#include <cstdint>

#include "digest/fragment_counter.h"
#include "driver/working_parameters.h"

namespace torvapex {

// Opens workingDirectory + outputFileName for writing under the lowest free
// file number (statements 367, 368) and writes the seven lines (statements 370
// to 404). Returns the 16-bit file number, left open for the caller to close.
// Raises through the file operations: 53/68/70/76 at the open, 52/70/75 at a
// write.
int16_t writeDistributionReport(const WorkingParameters& parameters,
                                const LengthDistribution& distribution);

}  // namespace torvapex

#endif  // TORVAPEX_REPORT_REPORT_WRITER_H_
