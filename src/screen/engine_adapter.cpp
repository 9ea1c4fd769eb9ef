#include "screen/engine_adapter.h"

#include <fstream>
#include <iterator>

#include "digest/sequence_reader.h"
#include "report/progress_display.h"
#include "report/report_writer.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {

bool runMainDigestion(const std::string& genomePath,
                      const std::vector<ScreenEnzyme>& rows, int32_t binSize,
                      int32_t maxFragmentLength, const std::string& reportPath,
                      std::string& report) {
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.workingDirectory.clear();
  parameters.inputFileName = genomePath;
  parameters.outputFileName = reportPath;
  parameters.binSize = binSize;
  parameters.maxFragmentLength = maxFragmentLength;
  parameters.enzymeCount = static_cast<int16_t>(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    EnzymeEntry& entry = parameters.enzymes.row(static_cast<int>(k) + 1);
    entry.site = rows[k].site;
    entry.siteCutOffset = rows[k].offset;
    entry.name = rows[k].name;
    deriveSecondStrand(entry);
  }
  SequenceRecord record;
  LengthDistribution distribution;
  ProgressTimer& timer = runDigestion(parameters, record, distribution);
  stopProgressTimer(timer);
  if (failurePending()) {
    failureState().pendingFailure = 0;
    return false;
  }
  const int16_t number = writeDistributionReport(parameters, distribution);
  closeFile(number);
  if (failurePending()) {
    failureState().pendingFailure = 0;
    return false;
  }
  std::ifstream file(reportPath, std::ios::binary);
  report.assign(std::istreambuf_iterator<char>(file),
                std::istreambuf_iterator<char>());
  return true;
}

}  // namespace torvapex
