// One enzyme row as the digestion uses it: the recognition site on the given
// strand with its cut offset, the derived second strand and the outer cut
// offset that moves the search window.

#ifndef TORVAPEX_DIGEST_ENZYME_H_
#define TORVAPEX_DIGEST_ENZYME_H_

#include <cstdint>
#include <string>

namespace torvapex {

// The second-strand fields and outerCutOffset are derived from `site` and
// `siteCutOffset` by deriveSecondStrand.
struct EnzymeEntry {
  std::string site;             // recognition sequence, given strand, 5' first
  int32_t siteCutOffset = 0;    // characters of `site` before the cut
  std::string secondSite;       // `site` reversed
  int32_t secondCutOffset = 0;  // length of `site` minus siteCutOffset
  std::string name;
  int32_t outerCutOffset = 0;  // the larger of the two cut offsets
};

// Sets secondSite, secondCutOffset and outerCutOffset of `entry` from its site
// and siteCutOffset.
void deriveSecondStrand(EnzymeEntry& entry);

// Sets outerCutOffset of `entry` from its two cut offsets.
void deriveOuterOffset(EnzymeEntry& entry);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_ENZYME_H_
