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

namespace torvapex {

// One enzyme row as the search uses it, prepared once per run.
struct ScanRow {
  const EnzymeEntry* entry = nullptr;
  const char* site = nullptr;  // entry->site's bytes
  size_t siteLength = 0;
  int64_t outerCutOffset = 0;
  // False for an empty site with outer offset 0: its cuts would never advance.
  bool hasSites = false;
};

struct CutScanState {
  // Window storage, reused and never shrunk: the window is
  // storage[windowStart, windowEnd); after a line it holds the carried text.
  std::unique_ptr<char[]> storage;
  size_t capacity = 0;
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
// May read up to 64 bytes past `end` (the window storage keeps that much
// slack).
const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength);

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

// Makes room for the next line of `lineLength` bytes after the carried text and
// returns where the caller must write the line (in capitals) before scanWindow.
char* beginLine(CutScanState& state, size_t lineLength);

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
