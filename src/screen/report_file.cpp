#include "screen/report_file.h"

#include <algorithm>
#include <cstdint>

#include "digest/enzyme.h"
#include "report/report_writer.h"
#include "screen/genome_reader.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// The first failure that the report writer's step ends would have shown as a
// dialog during writeReportFile; 0 for none.
int32_t gFirstFailure = 0;

// The dialog of a command-line program: nothing is asked. A failure is kept
// for the caller's message and the writer goes on (Yes: its later steps fail
// too, or do nothing); the critical dialog (memory ran out) ends the screen.
DialogAnswer keepFailure(const std::string& caption, const std::string& text,
                         bool yesNo) {
  if (!yesNo) {
    const std::string message =
        "torvapex-screen: " + caption + ": " + text + "\n";
    platform().writeStandardError(message.data(), message.size());
    platform().endProcess(1);
    return DialogAnswer::kOk;
  }
  if (gFirstFailure == 0) gFirstFailure = failureState().pendingFailure;
  return DialogAnswer::kYes;
}

}  // namespace

void binPairCounts(const PairCounts& counts, LengthDistribution& distribution) {
  const CountSettings& settings = counts.settings;
  resetDistribution(distribution, settings.binSize, settings.maxFragmentLength);
  for (int c = 0; c < 2; ++c) {
    const uint64_t* histogram =
        counts.histogram.data() + static_cast<size_t>(c) * counts.limit;
    for (size_t length = 0; length < counts.limit; ++length) {
      if (histogram[length] == 0) continue;
      const int64_t signedLength = static_cast<int64_t>(length);
      const size_t bin =
          fragmentBin(distribution, signedLength / distribution.binSize);
      const int64_t fragments = static_cast<int64_t>(histogram[length]);
      distribution.counts[bin][static_cast<size_t>(c)] += fragments;
      distribution.lengthSums[bin][static_cast<size_t>(c)] +=
          signedLength * fragments;
      distribution.lengthSums[bin][All] += signedLength * fragments;
    }
    // Lengths from the limit up: the limit is at least the overflow bin's
    // first length whenever there are bins.
    const size_t overflow = static_cast<size_t>(distribution.overflowBin);
    distribution.counts[overflow][static_cast<size_t>(c)] +=
        static_cast<int64_t>(counts.longCount[c]);
    distribution.lengthSums[overflow][static_cast<size_t>(c)] +=
        counts.longSum[c];
    distribution.lengthSums[overflow][All] += counts.longSum[c];
  }
}

bool writeReportFile(const std::string& path, const PairCounts& counts,
                     const std::vector<std::string>& names,
                     std::string& reason) {
  LengthDistribution distribution;
  binPairCounts(counts, distribution);
  std::vector<EnzymeEntry> entries(names.size());
  for (size_t k = 0; k < names.size(); ++k) entries[k].name = names[k];
  ReportSettings target;
  target.fileName = path;
  target.enzymes = entries;

  Platform quiet = platform();
  quiet.showMessageBox = keepFailure;
  const Platform previous = installPlatform(quiet);
  gFirstFailure = 0;
  const int16_t number = writeDistributionReport(target, distribution);
  closeFile(number);
  if (gFirstFailure == 0) gFirstFailure = failureState().pendingFailure;
  const int32_t failure = gFirstFailure;
  failureState().pendingFailure = 0;
  failureState().eventFlag.store(false);
  installPlatform(previous);
  if (failure == 0) return true;
  reason = failure == kPathFileAccessError
               ? std::string("write error (the disk may be full)")
               : readFailureReason(failure, -1);
  return false;
}

}  // namespace torvapex
