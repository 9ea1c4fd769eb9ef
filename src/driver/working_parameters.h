// Every setting of a run: the file names, the length bins, and the table of 50
// enzyme rows with each row's derived second strand and outer cut offset.

#ifndef TORVAPEX_DRIVER_WORKING_PARAMETERS_H_
#define TORVAPEX_DRIVER_WORKING_PARAMETERS_H_

#include <array>
#include <cstdint>
#include <string>

namespace torvapex {

inline constexpr int kMaxEnzymes = 50;

// One enzyme row. The second-strand fields and outerCutOffset are derived from
// `site` and `siteCutOffset` by deriveSecondStrand.
struct EnzymeEntry {
  std::string site;             // recognition sequence, given strand, 5' first
  int32_t siteCutOffset = 0;    // characters of `site` before the cut
  std::string secondSite;       // `site` reversed
  int32_t secondCutOffset = 0;  // length of `site` minus siteCutOffset
  std::string name;
  int32_t outerCutOffset = 0;  // the larger of the two cut offsets
};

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

// Sets secondSite, secondCutOffset and outerCutOffset of `entry` from its site
// and siteCutOffset.
void deriveSecondStrand(EnzymeEntry& entry);

// Sets outerCutOffset of `entry` from its two cut offsets.
void deriveOuterOffset(EnzymeEntry& entry);

// workingDirectory followed directly by inputFileName / outputFileName.
std::string inputPath(const WorkingParameters& parameters);
std::string reportPath(const WorkingParameters& parameters);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_WORKING_PARAMETERS_H_
