// The short-rows strategy at the NEON level (short_rows_avx2.cpp's, with the
// short masks 16 bytes a vector): a window whose stretch from the earliest
// row's search floor to its end is at most kShortSpan bytes takes each row's
// sites from its short masks, marked once; any other window goes row by row.
//
// Preconditions (prepareScan): CutScanState::shortSiteMax is the longest site
// (not 0), and the NEON level. Per window (shortWindow): not empty, the bin
// division prepared, the counter's previous cut by one of the rows or none.

#include "digest/search/strategies.h"
#include "digest/search/vector_search.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_NEON_SEARCH
namespace torvapex {
namespace {

struct NeonMasks {
  static void shortMasks(const char* from, size_t length,
                         const SitePattern& pattern, uint64_t& low,
                         uint64_t& high) {
    neon::shortMasksVector(from, length, pattern, low, high);
  }
};

}  // namespace

void scanShortRowsNeon(CutScanState& state, size_t lineLength,
                       int64_t charactersRead) {
  if (!scanShortRowsWith<NeonMasks>(state, lineLength, charactersRead,
                                    kNoObserver)) {
    scanRowByRowNeon(state, lineLength, charactersRead);
  }
}

void scanShortRowsNeonObserved(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context) {
  if (!scanShortRowsWith<NeonMasks>(state, lineLength, charactersRead,
                                    ForwardingObserver{observer, context})) {
    scanRowByRowNeonObserved(state, lineLength, charactersRead, observer,
                             context);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH
