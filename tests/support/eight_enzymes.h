// The many-enzyme table of the benchmarks and of the tests of the search
// that takes its lines as read: the two defaults, then six common enzymes.

#ifndef TORVAPEX_TESTS_SUPPORT_EIGHT_ENZYMES_H_
#define TORVAPEX_TESTS_SUPPORT_EIGHT_ENZYMES_H_

#include <cstdint>

#include "driver/working_parameters.h"

namespace torvapex {

// Keeps rows 1 and 2 (the defaults after setDefaults) and makes rows 3 to 8
// EcoRI GAATTC 1, BamHI GGATCC 1, MspI CCGG 1, MseI TTAA 1, MboI GATC 0 and
// PstI CTGCAG 5; the enzyme count becomes 8.
inline void useEightEnzymes(WorkingParameters& parameters) {
  const struct {
    const char* name;
    const char* site;
    int32_t offset;
  } added[] = {{"EcoRI", "GAATTC", 1}, {"BamHI", "GGATCC", 1},
               {"MspI", "CCGG", 1},    {"MseI", "TTAA", 1},
               {"MboI", "GATC", 0},    {"PstI", "CTGCAG", 5}};
  parameters.enzymeCount = 8;
  int number = 3;
  for (const auto& enzyme : added) {
    EnzymeEntry& entry = parameters.enzymes.row(number++);
    entry.name = enzyme.name;
    entry.site = enzyme.site;
    entry.siteCutOffset = enzyme.offset;
    deriveSecondStrand(entry);
  }
}

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_EIGHT_ENZYMES_H_
