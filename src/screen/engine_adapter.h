// The one place where the screen reaches the main program's engine: a run of
// the main digestion (its reader, window method, classification and report
// writer) for a table of one or two enzyme rows. The differential tests
// compare the table method with it.

#ifndef TORVAPEX_SCREEN_ENGINE_ADAPTER_H_
#define TORVAPEX_SCREEN_ENGINE_ADAPTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "digest/fragment_counter.h"
#include "screen/enzyme_list.h"

namespace torvapex {

// Digests `genomePath` with the main engine, the rows `rows` (one or two, in
// this order) and bins `binSize`/`maxFragmentLength` into `distribution`.
// False, with the failure cleared, when a failure was raised.
bool runMainDistribution(const std::string& genomePath,
                         const std::vector<ScreenEnzyme>& rows, int32_t binSize,
                         int32_t maxFragmentLength,
                         LengthDistribution& distribution);

// Digests `genomePath` with the main engine, the rows `rows` (one or two, in
// this order) and bins `binSize`/`maxFragmentLength`, writes the report to
// `reportPath` with the main report writer and returns its bytes in
// `report`. False, with the failure cleared, when a failure was raised.
bool runMainDigestion(const std::string& genomePath,
                      const std::vector<ScreenEnzyme>& rows, int32_t binSize,
                      int32_t maxFragmentLength, const std::string& reportPath,
                      std::string& report);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_ENGINE_ADAPTER_H_
