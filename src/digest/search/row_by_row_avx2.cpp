// The window scan row by row at the AVX2 level: each row searched on its own,
// in table order, by its short masks where the stretch is short, and by the
// shared pass over all rows (all_rows_avx2.h) where the rows have buckets and
// the stretch is at most kMarkedSpan bytes.
//
// Preconditions: none; every table and window can be scanned this way. The
// strategies of short windows (short_rows_avx2.cpp, all_rows_avx2.cpp) send
// every other window here.

#include "digest/search/all_rows_avx2.h"
#include "digest/search/strategies.h"
#include "digest/search/vector_search.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_X86_SEARCH
namespace torvapex {
namespace {

struct Avx2Level {
  static constexpr bool kShortMasks = true;
  static constexpr bool kPlaces = true;
  __attribute__((target("avx2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return avx2::findVector(from, end, pattern);
  }
  __attribute__((target("avx2"))) static void shortMasks(
      const char* from, size_t length, const SitePattern& pattern,
      uint64_t& low, uint64_t& high) {
    avx2::shortMasksVector(from, length, pattern, low, high);
  }
  __attribute__((target("avx2"))) static void markPlaces(
      const char* text, size_t length, const BucketTables& tables,
      WindowPlaces& places) {
    torvapex::markPlaces(text, length, tables, places);
  }
  // True when the whole site of a row with a bucket lies at a candidate place.
  static bool siteAt(const char* candidate, const SitePattern& pattern) {
    return restMatches(candidate, pattern);
  }
  template <typename Observer>
  static void takeMarkedCuts(CutScanState& state, const WindowPlaces& places,
                             size_t marked, WindowScan& scan,
                             const Observer& observe) {
    takeStoredMarkedCuts(state, places, marked, scan, observe);
  }
  template <size_t kWords>
  static void placeBits(const WindowPlaces& places, int bucket,
                        uint64_t* bits) {
    storedPlaceBits<kWords>(places, bucket, bits);
  }
};

}  // namespace

__attribute__((target("avx2"))) void scanRowByRowAvx2(CutScanState& state,
                                                      size_t lineLength,
                                                      int64_t charactersRead) {
  scanWindowWith<Avx2Level>(state, lineLength, charactersRead, kNoObserver);
}

__attribute__((target("avx2"))) void scanRowByRowAvx2Observed(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    CutObserver observer, void* context) {
  scanWindowWith<Avx2Level>(state, lineLength, charactersRead,
                            ForwardingObserver{observer, context});
}

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH
