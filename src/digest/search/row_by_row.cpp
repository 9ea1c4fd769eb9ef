// The window scan row by row at the plain and SSE2 levels: each row searched
// on its own, in table order, from where the rows before it left the window.
//
// Preconditions: none; every table and window can be scanned this way.

#include "digest/search/strategies.h"
#include "digest/search/vector_search.h"
#include "digest/search/window_engine.h"

namespace torvapex {
namespace {

struct PlainLevel : RowByRow {
  static constexpr bool kShortMasks = false;
  static const char* find(const char* from, const char* end,
                          const SitePattern& pattern) {
    return findPlain(from, end, pattern);
  }
  static void shortMasks(const char*, size_t, const SitePattern&, uint64_t&,
                         uint64_t&) {}
};

#if TORVAPEX_X86_SEARCH
struct Sse2Level : RowByRow {
  static constexpr bool kShortMasks = true;
  __attribute__((target("sse2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return sse2::findVector(from, end, pattern);
  }
  __attribute__((target("sse2"))) static void shortMasks(
      const char* from, size_t length, const SitePattern& pattern,
      uint64_t& low, uint64_t& high) {
    sse2::shortMasksVector(from, length, pattern, low, high);
  }
};
#endif

}  // namespace

void scanRowByRowPlain(CutScanState& state, size_t lineLength,
                       int64_t charactersRead) {
  scanWindowWith<PlainLevel>(state, lineLength, charactersRead, kNoObserver);
}

void scanRowByRowPlainObserved(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context) {
  scanWindowWith<PlainLevel>(state, lineLength, charactersRead,
                             ForwardingObserver{observer, context});
}

#if TORVAPEX_X86_SEARCH
__attribute__((target("sse2"))) void scanRowByRowSse2(CutScanState& state,
                                                      size_t lineLength,
                                                      int64_t charactersRead) {
  scanWindowWith<Sse2Level>(state, lineLength, charactersRead, kNoObserver);
}

__attribute__((target("sse2"))) void scanRowByRowSse2Observed(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    CutObserver observer, void* context) {
  scanWindowWith<Sse2Level>(state, lineLength, charactersRead,
                            ForwardingObserver{observer, context});
}
#endif

}  // namespace torvapex
