/*
 * Prepares the state that addCut updates: the tables once per run, the previous cut again at each
 * record header.
 */
#include "digest/fragment_counter.h"

#include <new>

#include "textio/failure.h"

namespace torvapex {

void resetDistribution(LengthDistribution& distribution, int32_t binSize,
                       int32_t maxFragmentLength) {
  distribution.binSize = binSize;
  distribution.maxFragmentLength = maxFragmentLength;
  // Integer division: 1000 / 5 gives bin 200, which also takes lengths 1001 to 1004; 1005 is the
  // first to overflow.
  distribution.lastRegularBin = maxFragmentLength / binSize;
  distribution.overflowBin = distribution.lastRegularBin + 1;
  const size_t rows = static_cast<size_t>(distribution.overflowBin) + 1;
  try {
    distribution.counts.assign(rows, {0, 0});
    distribution.lengthSums.assign(rows, {0, 0, 0});
  } catch (const std::bad_alloc&) {
    // The distribution tables of a run.
    failCritically("Out of memory", "Critical Error #1");
  }
}

void resetFragments(FragmentCounter& counter) {
  counter.lastCut = 0;
  // With no site, the next fragment, measured from position 0, counts as Same.
  counter.lastCutSite = nullptr;
}

}  // namespace torvapex
