/*
 * Supplies the start-up values and turns the parameters into what a run uses: joined file paths
 * and a view of the enzyme rows.
 */
#include "driver/working_parameters.h"

#include <string>

namespace torvapex {

void setDefaults(WorkingParameters& parameters) {
  parameters = WorkingParameters();
  EnzymeEntry& first = parameters.enzymes.row(1);
  first.site = "CATG";
  first.siteCutOffset = 4;
  // The complement of CATG base by base, in the same left-to-right order, so the cut is the site
  // length less the first offset: 4 - 4 = 0.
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

std::string inputPath(const WorkingParameters& parameters) {
  // No separator is added, so workingDirectory must end with its own, as the default ".\\" does.
  return parameters.workingDirectory + parameters.inputFileName;
}

std::string reportPath(const WorkingParameters& parameters) {
  return parameters.workingDirectory + parameters.outputFileName;
}

DigestSettings digestSettings(const WorkingParameters& parameters) {
  DigestSettings settings;
  settings.binSize = parameters.binSize;
  settings.maxFragmentLength = parameters.maxFragmentLength;
  // The view starts at row 1 and its length is fixed here: later edits to a row show through it, a
  // later enzymeCount does not.
  settings.enzymes =
      std::span<const EnzymeEntry>(parameters.enzymes.rows.data(),
                                   static_cast<size_t>(parameters.enzymeCount));
  return settings;
}

}  // namespace torvapex
