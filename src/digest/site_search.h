// Finds the enzyme sites in each sequence line on a sliding window (the text
// carried over from the previous line followed by the line), row by row in
// table order, and hands every cut straight to the fragment counter.

#ifndef TORVAPEX_DIGEST_SITE_SEARCH_H_
#define TORVAPEX_DIGEST_SITE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "digest/fragment_counter.h"
#include "driver/working_parameters.h"
#include "textio/search_level.h"
#include "textio/storage.h"

namespace torvapex {

// Bytes that the window storage keeps after the window's end, so that a vector
// search may load a whole block past it, and scanSequenceLine may write a line
// of up to 128 bytes as two whole blocks of 64.
inline constexpr size_t kWindowSlack = 128;

// The all-rows search of a short window (AVX2): one pass over the window finds,
// for up to kBuckets rows with sites of up to kBucketSiteMax bytes at once, the
// places where their sites lie; the rows then take their sites from these
// places in table order, each from where the rows before it left the window.
// Sites with a byte of 128 or more are not among them. The other rows, and
// windows whose searched stretch is longer than kMarkedSpan bytes, are searched
// row by row.
inline constexpr int kBuckets = 8;
inline constexpr size_t kBucketSiteMax = 8;
inline constexpr size_t kMarkedSpan = 256;

// A site prepared for the search, once per run: its bytes, and its first 16
// bytes padded with zeros for a fixed-width compare.
struct SitePattern {
  const char* site = nullptr;  // the site's bytes, not copied
  size_t length = 0;
  alignas(16) unsigned char head[16] = {};
};

// Fills `pattern` for the `length` bytes at `site`, which must stay in place
// while the pattern is used.
void prepareSitePattern(SitePattern& pattern, const char* site, size_t length);

// One enzyme row as the search uses it, prepared once per run.
struct ScanRow {
  const EnzymeEntry* entry = nullptr;
  SitePattern pattern;  // entry->site
  int64_t outerCutOffset = 0;
  // False for an empty site with outer offset 0: its cuts would never advance.
  bool hasSites = false;
  // The row's bit in the all-rows search; -1 for a row searched on its own.
  int bucket = -1;
  int index = 0;  // 0-based place in the table
  // Bit r set: the fragment that a cut by this row ends after a cut by row
  // index r is Same (the sites compared as the fragment counter does).
  uint64_t sameAfter = 0;
};

// The all-rows search's tables, prepared once per run. A byte b below 128 at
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
  // True when every row with sites has a bucket, no site has a proper prefix
  // that is also its suffix, none is the start of another (or equal to it),
  // each outer offset is 1 to the site's length, and every site byte is the
  // only one of all the sites' bytes with its low four bits (and not 0). In a
  // stretch whose bytes with those low four bits are the sites' own, the
  // marks are then the sites themselves, at most one row's a place, and each
  // row takes every place of its site from where the rows before it left
  // the window.
  bool exactRows = false;
  // The site byte with low four bits n (0 where no site byte has them).
  alignas(16) unsigned char siteByteOf[16] = {};
  // Per bucket: its row's outerCutOffset; and, entry 8 * p + r, 1 where a
  // cut by bucket r after one by bucket p ends a Different fragment.
  alignas(64) int64_t cutOffsets[kBuckets] = {};
  alignas(64) unsigned char differentAfter[64] = {};
};

// Cuts found by scanSequenceLine and not yet counted (finishScan counts them):
// a buffer of this many, and the room that one window may fill.
inline constexpr size_t kPendingCuts = 1024;
inline constexpr size_t kPendingWindowCuts = 32;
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
  // Division by the distribution's bin size, binDivisor: a fragment length n
  // below 2^32 gives n / binDivisor as the high 64 bits of n * binMultiplier.
  int64_t binDivisor = 0;
  uint64_t binMultiplier = 0;
  // For rows searched on their own, all with sites of 2 to 16 bytes: the
  // longest site; else 0.
  size_t shortSiteMax = 0;
  // True where scanSequenceLine may take lines: the rows are exact
  // (BucketTables::exactRows) and the processor runs that search.
  bool exactLines = false;
  // Last, so that the fields above that every line uses share cache lines.
  BucketTables buckets;
  // The 8 bytes before storage index tailEnd, kept by the line that ended
  // there so that the next line need not read them back; kNoTail where no
  // such line was the last.
  size_t tailEnd = kNoTail;
  uint64_t tailBytes = 0;
  // Cuts whose fragments are not yet in the distribution: each is the
  // fragment's length times 2 plus its category (Same 0, Different 1).
  size_t pendingCount = 0;
  alignas(64) uint32_t pending[kPendingCuts + kPendingWindowCuts];
};

// The first occurrence of the `siteLength` bytes at `site` (at least one) that
// starts at or after `from` and ends at or before `end`; null if there is none.
// May read up to kWindowSlack bytes past `end` (the window storage keeps that
// much slack), never before `from`. Searches with the code of searchLevel()
// (textio/search_level.h), as scanWindow does; every level gives the same
// answer.
const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength);

// findSite for a prepared site of at least one byte.
const char* findPattern(const char* from, const char* end,
                        const SitePattern& pattern);

// Prepares `state` for a run: rows 1 to enzymeCount of `parameters` (which must
// not change during the run), and the counter and distribution that get every
// cut. Also resets the scan.
void prepareScan(CutScanState& state, const WorkingParameters& parameters,
                 FragmentCounter& counter, LengthDistribution& distribution);

// Counts into the distribution every cut found and not yet counted:
// scanSequenceLine counts its cuts in batches, so the distribution is
// complete only after this.
void finishScan(CutScanState& state);

// Empties the carried text and the window and sets consumed to 0.
void resetScan(CutScanState& state);

// The text carried over to the next line of the record.
inline std::string_view carriedText(const CutScanState& state) {
  return std::string_view(state.storage.get() + state.windowStart,
                          state.windowEnd - state.windowStart);
}

// True when a line of `lineLength` bytes fits behind the carried text, with
// the slack, without moving the window.
inline bool lineFitsBehindWindow(const CutScanState& state, size_t lineLength) {
  return state.capacity - state.windowEnd >= lineLength + kWindowSlack;
}

// beginLine where the line does not fit behind the carried text: moves the
// carried text to the storage's front and grows the storage if it still does
// not fit. Does not return when memory runs out.
char* makeRoomForLine(CutScanState& state, size_t lineLength);

// Makes room for the next line of `lineLength` bytes after the carried text and
// returns where the caller must write the line (in capitals) before scanWindow.
inline char* beginLine(CutScanState& state, size_t lineLength) {
  state.tailEnd = kNoTail;
  if (!lineFitsBehindWindow(state, lineLength)) {
    return makeRoomForLine(state, lineLength);
  }
  state.carriedLength = state.windowEnd - state.windowStart;
  char* const line = state.storage.get() + state.windowEnd;
  state.windowEnd += lineLength;
  return line;
}

// A line that arrives in pieces is written behind the carried text as
// beginLine would place it. Room for `size` more bytes of such a line,
// `written` bytes of it already there: returns where they go. Where they do not
// fit, the window and the bytes written move to the storage's front (the text
// before the window is lost) and the storage grows. Does not return when memory
// runs out.
char* extendLine(CutScanState& state, size_t written, size_t size);

// Ends a line written by extendLine: the window is the carried text followed
// by its `lineLength` bytes, as after beginLine, ready for scanWindow.
inline void commitLine(CutScanState& state, size_t lineLength) {
  state.carriedLength = state.windowEnd - state.windowStart;
  state.tailEnd = kNoTail;
  state.windowEnd += lineLength;
}

// Scans the window built by beginLine: every site of every row becomes a cut
// passed to addCut; then keeps the carried text. `charactersRead` (64-bit) is
// the record's count of sequence characters including this line.
void scanWindow(CutScanState& state, size_t lineLength, int64_t charactersRead);

// Receives every cut of scanWindowObserved right after addCut has counted it.
using CutObserver = void (*)(void* context, int64_t cutPosition,
                             const EnzymeEntry& entry);

// scanWindow that also hands every cut, in order, to `observer` with `context`.
// The same loop as scanWindow; used by tests to see each cut.
void scanWindowObserved(CutScanState& state, size_t lineLength,
                        int64_t charactersRead, CutObserver observer,
                        void* context);

// A sequence line as read (its lower case not yet capitalised), where the
// window's rows can be searched straight from its bytes (state.exactLines, the
// AVX2 search level, lines of 1 to 129 - the longest site bytes, the previous
// cut by one of the rows or none): writes it into the window in capitals and
// scans it with the cuts of beginLine, capitals and scanWindow, whose
// fragments finishScan counts. False, with nothing done, for any other line.
// scanExactLine is its part out of line.
bool scanExactLine(CutScanState& state, std::string_view line,
                   int64_t charactersRead);
inline bool scanSequenceLine(CutScanState& state, std::string_view line,
                             int64_t charactersRead) {
  return state.exactLines && scanExactLine(state, line, charactersRead);
}

// beginLine, a copy of `line` (already in capitals), then scanWindow.
void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SITE_SEARCH_H_
