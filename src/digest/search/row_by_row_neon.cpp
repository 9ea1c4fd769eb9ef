// The window scan row by row at the NEON level: each row searched on its own,
// in table order, by its short masks where the stretch is short, and by the
// shared pass over all rows (all_rows_neon.h) where the rows have buckets and
// the stretch is at most kMarkedSpan bytes; the AVX2 level's scan at 16 bytes
// a vector.
//
// Preconditions: none; every table and window can be scanned this way. The
// strategies of short windows (short_rows_neon.cpp, all_rows_neon.cpp) send
// every other window here.

#include "digest/search/all_rows_neon.h"
#include "digest/search/strategies.h"
#include "digest/search/vector_search.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_NEON_SEARCH
namespace torvapex {
namespace {

struct NeonLevel {
  static constexpr bool kShortMasks = true;
  static constexpr bool kPlaces = true;
  static const char* find(const char* from, const char* end,
                          const SitePattern& pattern) {
    return neon::findVector(from, end, pattern);
  }
  static void shortMasks(const char* from, size_t length,
                         const SitePattern& pattern, uint64_t& low,
                         uint64_t& high) {
    neon::shortMasksVector(from, length, pattern, low, high);
  }
  static void markPlaces(const char* text, size_t length,
                         const BucketTables& tables, WindowPlaces& places) {
    markPlacesNeonFor(text, length, tables, places);
  }
  static bool siteAt(const char* candidate, const SitePattern& pattern) {
    return restMatches(candidate, pattern);
  }
  template <typename Observer>
  static void takeMarkedCuts(CutScanState& state, const WindowPlaces& places,
                             size_t marked, WindowScan& scan,
                             const Observer& observe) {
    takeStoredMarkedCutsNeon(state, places, marked, scan, observe);
  }
  template <size_t kWords>
  static void placeBits(const WindowPlaces& places, int bucket,
                        uint64_t* bits) {
    storedPlaceBitsNeon<kWords>(places, bucket, bits);
  }
};

}  // namespace

void scanRowByRowNeon(CutScanState& state, size_t lineLength,
                      int64_t charactersRead) {
  scanWindowWith<NeonLevel>(state, lineLength, charactersRead, kNoObserver);
}

void scanRowByRowNeonObserved(CutScanState& state, size_t lineLength,
                              int64_t charactersRead, CutObserver observer,
                              void* context) {
  scanWindowWith<NeonLevel>(state, lineLength, charactersRead,
                            ForwardingObserver{observer, context});
}

}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH
