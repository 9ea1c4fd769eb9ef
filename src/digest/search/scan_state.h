// The state of the site search over one run: the sliding window (the text
// carried over from the previous line followed by the line), the enzyme rows
// as the search uses them, the tables of the shared pass over all rows, and
// the plan that prepareScan chose for the run: its level, its strategy, and
// the window scan that every line goes through.

#ifndef TORVAPEX_DIGEST_SEARCH_SCAN_STATE_H_
#define TORVAPEX_DIGEST_SEARCH_SCAN_STATE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "digest/enzyme.h"
#include "digest/fragment_counter.h"
#include "digest/search/first_site.h"
#include "digest/search/search_level.h"
#include "textio/storage.h"

namespace torvapex {

// Bytes that the window storage keeps after the window's end, so that a vector
// search may load a whole block past it, and the exact lines' search may
// write a line of up to 128 bytes as two whole blocks of 64.
inline constexpr size_t kWindowSlack = 128;

// The shared pass over all rows (all_rows_avx2.h): one pass over the window
// finds, for up to kBuckets rows with sites of up to kBucketSiteMax bytes at
// once, the places where their sites lie; the rows then take their sites from
// these places in table order, each from where the rows before it left the
// window. Sites with a byte of 128 or more are not among them. The other
// rows, and windows whose searched stretch is longer than kMarkedSpan bytes,
// are searched row by row.
inline constexpr int kBuckets = 8;
inline constexpr size_t kBucketSiteMax = 8;
inline constexpr size_t kMarkedSpan = 256;

// One enzyme row as the search uses it, prepared once per run.
struct ScanRow {
  const EnzymeEntry* entry = nullptr;
  SitePattern pattern;  // entry->site
  int64_t outerCutOffset = 0;
  // False for an empty site with outer offset 0: its cuts would never advance.
  bool hasSites = false;
  // The row's bit in the shared pass; -1 for a row searched on its own.
  int bucket = -1;
  int index = 0;  // 0-based place in the table
  // Bit r set: the fragment that a cut by this row ends after a cut by row
  // index r is Same (the fragment counter's categoryAfter).
  uint64_t sameAfter = 0;
};

// The shared pass's tables, prepared once per run. A byte b below 128 at
// offset j of a place passes for the rows whose bits are set in
// lowNibble[j][b % 16] or in shorter[j]; each table is there twice, once for
// each half of a 32-byte vector. Only the low four bits of each byte are
// compared, so the places found are candidates that a compare of the whole
// site confirms.
struct BucketTables {
  int count = 0;         // rows with a bucket
  size_t siteMax = 0;    // their longest site
  bool allRows = false;  // every row with sites has a bucket
  // Bit r of lowNibble[j][n]: row r's site has a byte with low four bits n at
  // offset j, or is shorter than j + 1 bytes.
  alignas(32) unsigned char lowNibble[kBucketSiteMax][32] = {};
  // The rows whose site is shorter than j + 1 bytes: they take any byte at
  // offset j, one with the high bit set as well.
  alignas(32) unsigned char shorter[kBucketSiteMax][32] = {};
  // What the cuts of each bucket's row take, in one place.
  struct BucketRow {
    // The first 8 bytes of the site (zero padded) as one word in the
    // processor's byte order, and the mask of the site's bytes in it.
    uint64_t siteWord = 0;
    uint64_t siteMask = 0;
    int64_t outerCutOffset = 0;
    // ScanRow::sameAfter shifted up by one, with bit 0 set: bit r + 1 for a
    // previous cut by row r, bit 0 for none.
    uint64_t sameAfterOrNone = 0;
    const EnzymeEntry* entry = nullptr;
    int row = 0;  // index in the table
  };
  BucketRow bucketRows[kBuckets];
  // True for the exact rows that the AVX-512 line search takes (its
  // preconditions: exact_lines_avx512.h).
  bool exactRows = false;
  // The site byte with low four bits n (0 where no site byte has them).
  alignas(16) unsigned char siteByteOf[16] = {};
  // Per bucket: its row's outerCutOffset; and, entry 8 * p + r, 1 where a
  // cut by bucket r after one by bucket p ends a Different fragment.
  alignas(64) int64_t cutOffsets[kBuckets] = {};
  alignas(64) unsigned char differentAfter[64] = {};
};

// How a run's lines are searched, chosen once by prepareScan from the rows
// and the level.
enum class ScanStrategy : int {
  // Every row searched on its own through the window, at any level, with any
  // table (row_by_row.h).
  kRowByRow = 0,
  // AVX2: every row with sites has 2 to kShortSiteMax bytes; a window of up to
  // kShortSpan bytes takes each row's places from its short masks
  // (short_rows_avx2.cpp), any other window goes row by row.
  kShortRows = 1,
  // AVX2: 4 to 8 rows, all with buckets; a window of up to 4 blocks of marks
  // takes its cuts from one shared pass (all_rows_avx2.h), any other window
  // goes row by row (with the shared pass for up to kMarkedSpan bytes).
  kAllRows = 2,
  // AVX-512: exact rows (exact_lines_avx512.h); a line that qualifies is
  // searched straight from its bytes as read, any other line goes to the
  // kAllRows window scan.
  kExactLines = 3,
};

// The ways a line can be scanned, counted per run in CutScanState::pathLines
// so that tests can see which way the lines went. A line that the exact
// lines' search sends to the window is counted twice: once for the reason,
// once for the window scan that then takes it.
enum class ScanPath : int {
  kWindow = 0,         // the window scan row by row
  kShortRowsWindow,    // a short window of kShortRows
  kAllRowsWindow,      // a short window of kAllRows
  kExactLine,          // a line taken whole by kExactLines
  kExactOtherByte,     // sent to the window: a byte may stand for another
  kExactManyCuts,      // sent to the window: more than kPendingLineFragments
  kExactLongFragment,  // sent to the window: a first fragment near the limit
  kCount,
};
inline constexpr size_t kScanPathCount = static_cast<size_t>(ScanPath::kCount);

struct CutScanState;

// Receives every cut of scanWindowObserved right after the counter has
// counted it.
using CutObserver = void (*)(void* context, int64_t cutPosition,
                             const EnzymeEntry& entry);

using WindowScanFunction = void (*)(CutScanState& state, size_t lineLength,
                                    int64_t charactersRead);
using ObservedScanFunction = void (*)(CutScanState& state, size_t lineLength,
                                      int64_t charactersRead,
                                      CutObserver observer, void* context);

// The choice of prepareScan: the level, the strategy, and the window scan of
// both (with and without an observer).
struct ScanPlan {
  SearchLevel level = SearchLevel::kPlain;
  ScanStrategy strategy = ScanStrategy::kRowByRow;
  WindowScanFunction scanWindow = nullptr;
  ObservedScanFunction scanWindowObserved = nullptr;
};

// Where no line left the 8 bytes before its end (CutScanState::tailEnd).
inline constexpr size_t kNoTail = SIZE_MAX;

struct CutScanState {
  // Window storage, reused and never shrunk: the window is
  // storage[windowStart, windowEnd); after a line it holds the carried text.
  // The next line is written right behind the carried text; only when the
  // storage's end is reached does the carried text move to the front.
  StoragePointer storage;
  size_t capacity = 0;  // bytes of storage, the slack included
  size_t windowStart = 0;
  size_t windowEnd = 0;
  // Length of the carried text that beginLine put in front of the current line.
  size_t carriedLength = 0;
  // 64-bit count of record characters before the window's first character.
  int64_t consumed = 0;

  // The run's rows and the counter and distribution that receive the cuts.
  std::vector<ScanRow> rows;
  FragmentCounter* counter = nullptr;
  LengthDistribution* distribution = nullptr;
  // The row index of the counter's previous cut when its site is that row's
  // (checked against the counter at every window); -1 for none.
  int lastCutRow = -1;
  // Division by the distribution's bin size (prepared again where the
  // distribution's bin size changed since).
  BinDivision binDivision;
  // For rows searched on their own, all with sites of 2 to kShortSiteMax
  // bytes: the longest site; else 0.
  size_t shortSiteMax = 0;
  ScanPlan plan;
  // Lines (and windows) per ScanPath since prepareScan.
  std::array<uint64_t, kScanPathCount> pathLines = {};
  // Last, so that the fields above that every line uses share cache lines.
  BucketTables buckets;
  // The 8 bytes before storage index tailEnd, kept by the line that ended
  // there so that the next line need not read them back; kNoTail where no
  // such line was the last.
  size_t tailEnd = kNoTail;
  uint64_t tailBytes = 0;
  // Fragments of the exact lines' search that are not yet in the
  // distribution.
  PendingFragments pending;
};

// One more line (or window) for `path`.
inline void countPath(CutScanState& state, ScanPath path) {
  ++state.pathLines[static_cast<size_t>(path)];
}

// The lines (or windows) counted for `path` since prepareScan.
inline uint64_t pathCount(const CutScanState& state, ScanPath path) {
  return state.pathLines[static_cast<size_t>(path)];
}

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_SCAN_STATE_H_
