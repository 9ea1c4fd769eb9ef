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
// search may load a whole block past it.
inline constexpr size_t kWindowSlack = 64;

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
};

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

// Empties the carried text and the window and sets consumed to 0.
void resetScan(CutScanState& state);

// The text carried over to the next line of the record.
inline std::string_view carriedText(const CutScanState& state) {
  return std::string_view(state.storage.get() + state.windowStart,
                          state.windowEnd - state.windowStart);
}

// beginLine where the line does not fit behind the carried text: moves the
// carried text to the storage's front and grows the storage if it still does
// not fit. Does not return when memory runs out.
char* makeRoomForLine(CutScanState& state, size_t lineLength);

// Makes room for the next line of `lineLength` bytes after the carried text and
// returns where the caller must write the line (in capitals) before scanWindow.
inline char* beginLine(CutScanState& state, size_t lineLength) {
  if (state.capacity - state.windowEnd < lineLength + kWindowSlack) {
    return makeRoomForLine(state, lineLength);
  }
  state.carriedLength = state.windowEnd - state.windowStart;
  char* const line = state.storage.get() + state.windowEnd;
  state.windowEnd += lineLength;
  return line;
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

// beginLine, a copy of `line` (already in capitals), then scanWindow.
void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SITE_SEARCH_H_
