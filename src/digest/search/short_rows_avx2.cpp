// The short-rows strategy (AVX2): every row with sites has a site of 2 to
// kShortSiteMax bytes and the rows are searched on their own (fewer than
// kFewestBucketRows of them with buckets, or some with longer sites). A window
// whose stretch from the earliest row's search floor to its end is at most
// kShortSpan bytes takes each row's sites from its short masks, marked once;
// any other window goes row by row. The same cuts as the short stretches of
// the row-by-row scan, in a function with fewer values to keep.
//
// Preconditions (prepareScan): CutScanState::shortSiteMax is the longest site
// (not 0), and a level of at least AVX2. Per window (shortWindow): not empty,
// the bin division prepared, the counter's previous cut by one of the rows or
// none.

#include "digest/search/strategies.h"
#include "digest/search/vector_search.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_X86_SEARCH
namespace torvapex {
namespace {

struct Avx2Masks {
  __attribute__((target("avx2"))) static void shortMasks(
      const char* from, size_t length, const SitePattern& pattern,
      uint64_t& low, uint64_t& high) {
    avx2::shortMasksVector(from, length, pattern, low, high);
  }
};

}  // namespace

__attribute__((target("avx2"))) void scanShortRowsAvx2(CutScanState& state,
                                                       size_t lineLength,
                                                       int64_t charactersRead) {
  if (!scanShortRowsWith<Avx2Masks>(state, lineLength, charactersRead,
                                    kNoObserver)) {
    scanRowByRowAvx2(state, lineLength, charactersRead);
  }
}

__attribute__((target("avx2"))) void scanShortRowsAvx2Observed(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    CutObserver observer, void* context) {
  if (!scanShortRowsWith<Avx2Masks>(state, lineLength, charactersRead,
                                    ForwardingObserver{observer, context})) {
    scanRowByRowAvx2Observed(state, lineLength, charactersRead, observer,
                             context);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH
