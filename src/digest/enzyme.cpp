/*
 * Fills an entry's derived fields from its site; the outer offset comes last because it compares
 * both cut offsets.
 */
#include "digest/enzyme.h"

namespace torvapex {

void deriveSecondStrand(EnzymeEntry& entry) {
  entry.secondSite.assign(entry.site.rbegin(), entry.site.rend());
  // Length 6 with cut offset 1 gives 5.
  entry.secondCutOffset =
      static_cast<int32_t>(entry.secondSite.size()) - entry.siteCutOffset;
  deriveOuterOffset(entry);
}

void deriveOuterOffset(EnzymeEntry& entry) {
  entry.outerCutOffset = entry.secondCutOffset >= entry.siteCutOffset
                             ? entry.secondCutOffset
                             : entry.siteCutOffset;
}

}  // namespace torvapex
