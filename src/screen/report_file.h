// A pair's seven-line report, written by the main program's report writer so
// that its bytes are the main program's: the pair's exact lengths binned into
// a LengthDistribution, then writeDistributionReport.
//
// Thread behaviour: the program's thread only (the file layer's).

#ifndef TORVAPEX_SCREEN_REPORT_FILE_H_
#define TORVAPEX_SCREEN_REPORT_FILE_H_

#include <string>
#include <vector>

#include "digest/fragment_counter.h"
#include "screen/pair_counts.h"

namespace torvapex {

// Resets `distribution` to the bins of counts.settings (binSize,
// maxFragmentLength) and fills it from the exact lengths: each length's
// fragments and their length sums in the bin the main program counts them in.
void binPairCounts(const PairCounts& counts, LengthDistribution& distribution);

// Writes the report of `counts` to `path` (created or emptied) with the main
// program's report writer; its first line names `names` (one or two). No
// failure dialog is shown: false, with `reason` ("permission denied", ...)
// and no failure left pending, when the file could not be written whole.
bool writeReportFile(const std::string& path, const PairCounts& counts,
                     const std::vector<std::string>& names,
                     std::string& reason);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_REPORT_FILE_H_
