/*
 * Supplies the default settings, the derived enzyme fields and the two file paths. After a change
 * to a site or its cut offset, deriveSecondStrand must run, because the derived fields are stored
 * and not worked out on reading.
 */
#include "driver/working_parameters.h"

#include <string>

namespace torvapex {

void setDefaults(WorkingParameters& parameters) {
  parameters = WorkingParameters();
  EnzymeEntry& first = parameters.enzymes.row(1);
  first.site = "CATG";
  first.siteCutOffset = 4;
  // The second strand is written out here, so it must match its site by hand: offset 0 is 4 minus
  // 4.
  first.secondSite = "GTAC";
  first.secondCutOffset = 0;
  first.name = "NlaIII";
  EnzymeEntry& second = parameters.enzymes.row(2);
  second.site = "AATT";
  second.siteCutOffset = 0;
  second.secondSite = "TTAA";
  second.secondCutOffset = 4;
  second.name = "MluCI";
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    deriveOuterOffset(parameters.enzymes.row(number));
  }
}

void deriveSecondStrand(EnzymeEntry& entry) {
  // Only the order is reversed: CATG becomes GTAC.
  entry.secondSite.assign(entry.site.rbegin(), entry.site.rend());
  entry.secondCutOffset =
      static_cast<int32_t>(entry.secondSite.size()) - entry.siteCutOffset;
  deriveOuterOffset(entry);
}

// Offsets 4 and 0 give 4, in either order; equal offsets give that same value.
void deriveOuterOffset(EnzymeEntry& entry) {
  entry.outerCutOffset = entry.secondCutOffset >= entry.siteCutOffset
                             ? entry.secondCutOffset
                             : entry.siteCutOffset;
}

std::string inputPath(const WorkingParameters& parameters) {
  return parameters.workingDirectory + parameters.inputFileName;
}

std::string reportPath(const WorkingParameters& parameters) {
  return parameters.workingDirectory + parameters.outputFileName;
}

}  // namespace torvapex
