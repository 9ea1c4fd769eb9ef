// The all-rows strategy at the NEON level (all_rows_avx2.cpp's, with the marks
// of all_rows_neon.h): 4 to 8 rows with sites, every one of them with a
// bucket. A window whose marked stretch is at most 4 blocks of 32 places holds
// its marks in registers and takes its cuts from them; any other window goes
// row by row.
//
// Preconditions (prepareBuckets, prepareScan): BucketTables::allRows, and the
// NEON level. Per window (shortWindow): not empty, the bin division prepared,
// the counter's previous cut by one of the rows or none.

#include "digest/search/all_rows_neon.h"

#include <array>
#include <utility>

#include "digest/search/strategies.h"
#include "digest/search/window_engine.h"

#if TORVAPEX_NEON_SEARCH
namespace torvapex {
namespace {

// The marks and the cuts of a window whose marked stretch from `marked` to
// its end is up to kBlocks blocks long, the marks held in registers, then the
// carried text as scanWindowWith keeps it; `lastRow` is the row of the
// counter's previous cut (-1 for none).
template <size_t kSiteMax, size_t kBlocks, typename Observer>
void scanShortWindowNeon(CutScanState& state, size_t marked, int lastRow,
                         size_t lineLength, int64_t charactersRead,
                         const Observer& observe) {
  const size_t end = state.windowEnd;
  const size_t length = end - marked;
  NeonMarkTables<kSiteMax> marks;
  loadNeonMarkTables(state.buckets, marks);
  const char* const text = state.storage.get() + marked;
  HeldPlacesNeon<kBlocks> held;
  held.rows[0] = markBlockNeon(text, marks);
  uint8x16_t any = vorrq_u8(held.rows[0].low, held.rows[0].high);
#pragma GCC unroll 4
  for (size_t b = 1; b < kBlocks; ++b) {
    if (length > 32 * b) {
      held.rows[b] = markBlockNeon(text + 32 * b, marks);
    } else {
      held.rows[b] = NeonBlock{vdupq_n_u8(0), vdupq_n_u8(0)};
    }
    any = vorrq_u8(any, vorrq_u8(held.rows[b].low, held.rows[b].high));
  }
  WindowScan scan{state.windowStart, state.consumed, lastRow};
  // A window without any place leaves before the rows are folded out of the
  // marks.
  if (vmaxvq_u8(any) != 0) {
    takeMarkedCutsNeon<2>(state, anyRowsNeon(any), held, marked, scan, observe);
  }
  endWindow(state, scan.start, scan.consumed, scan.lastRow, lineLength,
            charactersRead);
}

// scanShortWindowNeon of kBlocks blocks for every longest site of 1 to
// kBucketSiteMax bytes, entry n - 1 for n.
template <size_t kBlocks, typename Observer, size_t... kIndex>
constexpr auto shortWindowScans(std::index_sequence<kIndex...>) {
  return std::array{&scanShortWindowNeon<kIndex + 1, kBlocks, Observer>...};
}

// The window's scan from its held marks, for `marked` as shortWindow found
// it, by the version for its longest site and its count of blocks.
template <typename Observer>
inline void scanShortWindow(CutScanState& state, size_t marked, int lastRow,
                            size_t lineLength, int64_t charactersRead,
                            const Observer& observe) {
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
template <typename Observer>
[[gnu::always_inline]] inline bool scanShortAllRows(CutScanState& state,
                                                    size_t lineLength,
                                                    int64_t charactersRead,
                                                    const Observer& observe) {
  size_t marked;
  int lastRow;
  if (!shortWindow(state, state.buckets.siteMax, 4 * 32, marked, lastRow)) {
    return false;
  }
  countPath(state, ScanPath::kAllRowsWindow);
  const size_t end = state.windowEnd;
  // Bytes in no site with a bucket after the window's end (all_rows_avx2.h).
  std::memset(state.storage.get() + end, 0x80, kSentinelBytes);
  scanShortWindow(state, marked, lastRow, lineLength, charactersRead, observe);
  return true;
}

}  // namespace

void scanAllRowsNeon(CutScanState& state, size_t lineLength,
                     int64_t charactersRead) {
  if (!scanShortAllRows(state, lineLength, charactersRead, kNoObserver)) {
    scanRowByRowNeon(state, lineLength, charactersRead);
  }
}

void scanAllRowsNeonObserved(CutScanState& state, size_t lineLength,
                             int64_t charactersRead, CutObserver observer,
                             void* context) {
  if (!scanShortAllRows(state, lineLength, charactersRead,
                        ForwardingObserver{observer, context})) {
    scanRowByRowNeonObserved(state, lineLength, charactersRead, observer,
                             context);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH
