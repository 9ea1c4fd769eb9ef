/*
 * Sets up the distribution tables and the bin division, which must share one bin size before
 * pending fragments are drained through both.
 */
#include "digest/fragment_counter.h"

#include <new>

#include "textio/failure.h"

namespace torvapex {

void resetDistribution(LengthDistribution& distribution, int32_t binSize,
                       int32_t maxFragmentLength) {
  distribution.binSize = binSize;
  distribution.maxFragmentLength = maxFragmentLength;
  distribution.lastRegularBin = maxFragmentLength / binSize;
  distribution.overflowBin = distribution.lastRegularBin + 1;
  // Maximum 1000 and bin size 5 give last regular bin 200, overflow bin 201 and 202 rows.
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
  counter.lastCutSite = nullptr;
}

void prepareBinDivision(BinDivision& division, int32_t binSize) {
  const int64_t divisor = binSize > 1 ? binSize : 1;
  division.divisor = binSize;
  // Divisor 2 gives 2^63; for 1 the sum would wrap to 0, which binQuotient takes as no division.
  division.multiplier =
      divisor == 1 ? 0 : UINT64_MAX / static_cast<uint64_t>(divisor) + 1;
}

void countPendingFragments(PendingFragments& pending,
                           LengthDistribution& distribution,
                           const BinDivision& division) {
  const HeldDistribution held(distribution, division);
  const uint32_t* const packed = pending.packed;
  for (size_t i = 0, n = pending.count; i < n; ++i) {
    // Packed 241 is length 120, category 1 (Different).
    held.add(packed[i] >> 1, packed[i] & 1u);
  }
  // Stale entries stay in the buffer; only the count marks them as gone.
  pending.count = 0;
}

}  // namespace torvapex
