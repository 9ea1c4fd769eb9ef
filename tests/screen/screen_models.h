// Plain models of what the screen computes, written apart from it for the
// differential tests and the fuzz target: the records as the reader reads
// them, and the tube as every place of both sites on both strands.

#ifndef TORVAPEX_TESTS_SCREEN_SCREEN_MODELS_H_
#define TORVAPEX_TESTS_SCREEN_SCREEN_MODELS_H_

#include <string>
#include <vector>

#include "screen/enzyme_list.h"
#include "screen/pair_counts.h"

namespace torvapex {

// The sequence of each record as the reader reads it: lines ended by CR, LF
// or either pair, '>' begins a record, byte 26 ends the data, capitals.
std::vector<std::string> modelRecords(const std::string& file);

// The tube, plainly: every place of each site and of its reverse
// complement, the cuts sorted, one cut a place (the first enzyme's), and the
// fragments between neighbouring cuts classified.
PairCounts modelTube(const std::vector<std::string>& records,
                     const std::vector<const ScreenEnzyme*>& pair,
                     const CountSettings& settings, bool includeEnds);

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SCREEN_SCREEN_MODELS_H_
