// The all-rows strategy (AVX2): 4 to 8 rows with sites, every one of them
// with a bucket of the shared pass (all_rows_avx2.h). A window whose marked
// stretch, from the earliest search floor of the rows to its end, is at most
// 4 blocks of 32 places (lines of up to about 120 bytes) holds its marks in
// registers and takes its cuts from them; any other window goes row by row.
//
// Preconditions (prepareBuckets, prepareScan): BucketTables::allRows, and a
// level of at least AVX2. Per window (shortWindow): not empty, the bin
// division prepared, the counter's previous cut by one of the rows or none.

#include "digest/search/all_rows_avx2.h"

#include <array>
#include <utility>

#include "digest/search/strategies.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_X86_SEARCH
namespace torvapex {
namespace {

// The marks and the cuts of a window whose marked stretch from `marked` to
// its end is up to kBlocks blocks long, the marks held in registers, then the
// carried text as scanWindowWith keeps it; `lastRow` is the row of the
// counter's previous cut (-1 for none).
template <size_t kSiteMax, size_t kBlocks, typename Observer>
__attribute__((target("avx2"))) void scanShortWindowAvx2(
    CutScanState& state, size_t marked, int lastRow, size_t lineLength,
    int64_t charactersRead, const Observer& observe) {
  const size_t end = state.windowEnd;
  const size_t length = end - marked;
  MarkTables<kSiteMax> marks;
  loadMarkTables(state.buckets, marks);
  const char* const text = state.storage.get() + marked;
  HeldPlaces<kBlocks> held;
  __m256i any = held.rows[0] = markBlock(text, marks);
#pragma GCC unroll 4
  for (size_t b = 1; b < kBlocks; ++b) {
    held.rows[b] = length > 32 * b ? markBlock(text + 32 * b, marks)
                                   : _mm256_setzero_si256();
    any = _mm256_or_si256(any, held.rows[b]);
  }
  WindowScan scan{state.windowStart, state.consumed, lastRow};
  // A window without any place (one in seven of the genome's 80-byte lines
  // with eight rows) leaves before the rows are folded out of the marks.
  if (!_mm256_testz_si256(any, any)) {
    takeMarkedCutsAvx2<2>(state, anyRows(any), held, marked, scan, observe);
  }
  endWindow(state, scan.start, scan.consumed, scan.lastRow, lineLength,
            charactersRead);
}

// scanShortWindowAvx2 of kBlocks blocks for every longest site of 1 to
// kBucketSiteMax bytes, entry n - 1 for n.
template <size_t kBlocks, typename Observer, size_t... kIndex>
constexpr auto shortWindowScans(std::index_sequence<kIndex...>) {
  return std::array{&scanShortWindowAvx2<kIndex + 1, kBlocks, Observer>...};
}

// The window's scan from its held marks, for `marked` as shortWindow found
// it, by the version for its longest site and its count of blocks.
template <typename Observer>
__attribute__((target("avx2"))) inline void scanShortWindow(
    CutScanState& state, size_t marked, int lastRow, size_t lineLength,
    int64_t charactersRead, const Observer& observe) {
  // Lines of up to 96 marked bytes (80-column lines and shorter) leave out
  // the fourth block.
  static constexpr std::array kScans = {
      shortWindowScans<3, Observer>(std::make_index_sequence<kBucketSiteMax>()),
      shortWindowScans<4, Observer>(
          std::make_index_sequence<kBucketSiteMax>())};
  const size_t siteMax =
      std::clamp<size_t>(state.buckets.siteMax, 1, kBucketSiteMax);
  kScans[state.windowEnd - marked > 3 * 32][siteMax - 1](
      state, marked, lastRow, lineLength, charactersRead, observe);
}

// The window's scan where it is short (true), else nothing done (false).
// Marking the next line a line ahead gained nothing: eight rows are held by
// the chain of each line's cuts, not by the wait for its capitals.
template <typename Observer>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline bool
scanShortAllRows(CutScanState& state, size_t lineLength, int64_t charactersRead,
                 const Observer& observe) {
  size_t marked;
  int lastRow;
  if (!shortWindow(state, state.buckets.siteMax, 4 * 32, marked, lastRow)) {
    return false;
  }
  countPath(state, ScanPath::kAllRowsWindow);
  const size_t end = state.windowEnd;
  // Bytes in no site with a bucket after the window's end: see markPlacesAvx2.
  std::memset(state.storage.get() + end, 0x80, kSentinelBytes);
  scanShortWindow(state, marked, lastRow, lineLength, charactersRead, observe);
  return true;
}

}  // namespace

__attribute__((target("avx2"))) void scanAllRowsAvx2(CutScanState& state,
                                                     size_t lineLength,
                                                     int64_t charactersRead) {
  if (!scanShortAllRows(state, lineLength, charactersRead, kNoObserver)) {
    scanRowByRowAvx2(state, lineLength, charactersRead);
  }
}

__attribute__((target("avx2"))) void scanAllRowsAvx2Observed(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    CutObserver observer, void* context) {
  if (!scanShortAllRows(state, lineLength, charactersRead,
                        ForwardingObserver{observer, context})) {
    scanRowByRowAvx2Observed(state, lineLength, charactersRead, observer,
                             context);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH
