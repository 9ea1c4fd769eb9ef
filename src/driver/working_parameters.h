// Every setting of a run: the file names, the length bins, and the table of 50
// enzyme rows with each row's derived second strand and outer cut offset.

#ifndef TORVAPEX_DRIVER_WORKING_PARAMETERS_H_
#define TORVAPEX_DRIVER_WORKING_PARAMETERS_H_

#include <array>
#include <cstdint>
#include <string>

#include "digest/digest_settings.h"
#include "digest/enzyme.h"

namespace torvapex {

inline constexpr int kMaxEnzymes = 50;

// Exactly 50 rows, numbered 1 to 50; rows beyond enzymeCount keep their values.
struct EnzymeTable {
  std::array<EnzymeEntry, kMaxEnzymes> rows;

  // Row `number`, 1 to 50.
  EnzymeEntry& row(int number) { return rows[static_cast<size_t>(number - 1)]; }
  const EnzymeEntry& row(int number) const {
    return rows[static_cast<size_t>(number - 1)];
  }
};

struct WorkingParameters {
  std::string clearCommand = "cls";
  std::string workingDirectory = ".\\";
  std::string inputFileName = "kelbrant.fa";
  std::string outputFileName = "kelbrant-digested.csv";
  int32_t binSize = 5;               // 1 to 32767
  int32_t maxFragmentLength = 1000;  // 1 to 32767
  int16_t enzymeCount = 2;           // 1 to 50
  EnzymeTable enzymes;
  int16_t progressInterval = 1;  // seconds
  int16_t progressInputRow = 1;
  int16_t progressOutputRow = 2;
  int16_t progressRecordRow = 3;
  int16_t progressCompareRow = 5;
};

// Fills every field with its default (NlaIII CATG/4 and MluCI AATT/0 in rows 1
// and 2, empty rows 3 to 50) and derives outerCutOffset of rows 1 to
// enzymeCount.
void setDefaults(WorkingParameters& parameters);

// workingDirectory followed directly by inputFileName / outputFileName.
std::string inputPath(const WorkingParameters& parameters);
std::string reportPath(const WorkingParameters& parameters);

// What a run of the digestion takes from `parameters`: the bins and rows 1 to
// enzymeCount, which stay in `parameters` (not copied).
DigestSettings digestSettings(const WorkingParameters& parameters);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_WORKING_PARAMETERS_H_
