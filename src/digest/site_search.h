// Finds the enzyme sites in each sequence line on a sliding window (the text
// carried over from the previous line followed by the line), row by row in
// table order, and hands every cut straight to the fragment counter. The
// strategies that do it and the state they share are in search/; this is the
// whole of what the reader and the tests call.

#ifndef TORVAPEX_DIGEST_SITE_SEARCH_H_
#define TORVAPEX_DIGEST_SITE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digest/digest_settings.h"
#include "digest/fragment_counter.h"
#include "digest/search/first_site.h"
#include "digest/search/scan_state.h"
#include "digest/search/search_level.h"

namespace torvapex {

// Prepares `state` for a run: the rows of `settings` (whose entries must not
// change during the run), and the counter and distribution that get every
// cut; chooses the run's plan (its level, searchLevel(), and the strategy
// that the rows allow at it) and zeroes the path counts. Also resets the scan.
// Raises 1 (critical) when memory runs out.
void prepareScan(CutScanState& state, const DigestSettings& settings,
                 FragmentCounter& counter, LengthDistribution& distribution);

// Counts into the distribution every fragment found and not yet counted:
// the exact lines' search counts its fragments in batches, so the
// distribution is complete only after this.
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
// not fit. Does not return when memory runs out (critical 12).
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
// runs out (critical 12).
char* extendLine(CutScanState& state, size_t written, size_t size);

// Ends a line written by extendLine: the window is the carried text followed
// by its `lineLength` bytes, as after beginLine, ready for scanWindow.
inline void commitLine(CutScanState& state, size_t lineLength) {
  state.carriedLength = state.windowEnd - state.windowStart;
  state.tailEnd = kNoTail;
  state.windowEnd += lineLength;
}

// Scans the window built by beginLine with the run's plan: every site of every
// row becomes a cut passed to the fragment counter; then keeps the carried
// text. `charactersRead` (64-bit) is the record's count of sequence characters
// including this line.
inline void scanWindow(CutScanState& state, size_t lineLength,
                       int64_t charactersRead) {
  state.plan.scanWindow(state, lineLength, charactersRead);
}

// scanWindow that also hands every cut, in order, to `observer` with `context`.
// The same scan as scanWindow; used by tests to see each cut.
inline void scanWindowObserved(CutScanState& state, size_t lineLength,
                               int64_t charactersRead, CutObserver observer,
                               void* context) {
  state.plan.scanWindowObserved(state, lineLength, charactersRead, observer,
                                context);
}

// The exact lines' search of a line as read (search/exact_lines_avx512.h).
bool scanExactLine(CutScanState& state, std::string_view line,
                   int64_t charactersRead);

// A sequence line as read (its lower case not yet capitalised), where the run's
// plan searches such lines straight from their bytes (kExactLines) and the
// line qualifies: writes it into the window in capitals and scans it with the
// cuts of beginLine, capitals and scanWindow, whose fragments finishScan
// counts. False, with nothing done, for any other line.
inline bool scanSequenceLine(CutScanState& state, std::string_view line,
                             int64_t charactersRead) {
  return state.plan.strategy == ScanStrategy::kExactLines &&
         scanExactLine(state, line, charactersRead);
}

// beginLine, a copy of `line` (already in capitals), then scanWindow.
void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead);

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SITE_SEARCH_H_
