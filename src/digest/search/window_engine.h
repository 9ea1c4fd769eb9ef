// The window engine that every strategy of the site search shares: what a
// window's cuts move, how a cut is counted and drops the characters before it,
// how a window ends and keeps its carried text, and the scan of a window row
// by row, compiled once per level with that level's search inlined.
//
// Internal to the site search: included by the strategies' files only.

#ifndef TORVAPEX_DIGEST_SEARCH_WINDOW_ENGINE_H_
#define TORVAPEX_DIGEST_SEARCH_WINDOW_ENGINE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "digest/fragment_counter.h"
#include "digest/search/first_site.h"
#include "digest/search/scan_state.h"

namespace torvapex {

// Passes nothing on: the observer of scanWindow, folded away by the compiler.
struct NoObserver {
  void operator()(int64_t, const EnzymeEntry&) const {}
};
// Static, so that a scan passes it on without a frame of its own.
inline constexpr NoObserver kNoObserver;

// The observer of scanWindowObserved.
struct ForwardingObserver {
  CutObserver observer;
  void* context;
  void operator()(int64_t cutPosition, const EnzymeEntry& entry) const {
    observer(context, cutPosition, entry);
  }
};

// Makes the state's bin division fit its distribution's bin size (a test may
// count into a distribution of another size between two lines).
inline void ensureBinDivision(CutScanState& state) {
  if (state.binDivision.divisor != state.distribution->binSize) {
    prepareBinDivision(state.binDivision, state.distribution->binSize);
  }
}

// The helpers below take a row's places in 64-bit words without branches on
// the places: where the sites lie in a line cannot be foreseen, and a branch
// on it would be mispredicted about once per site.

// ~0 shifted left by `n` (0 to 64), 0 for 64.
inline uint64_t onesFrom(size_t n) {
  return (~uint64_t{0} << (n >> 1)) << ((n + 1) >> 1);
}

// `value` held to [0, 64] after taking `offset` from it.
inline size_t wordShare(size_t value, size_t offset) {
  return std::min<size_t>(std::max(value, offset) - offset, 64);
}

// True, with the first place of bits[0, kWords) (place p in word p / 64) in
// `place`, when there is one.
template <size_t kWords>
[[gnu::always_inline]] inline bool firstPlace(const uint64_t* bits,
                                              size_t& place) {
  if constexpr (kWords == 2) {
    if ((bits[0] | bits[1]) == 0) return false;
    // All ones when the first place is in the low word.
    const uint64_t inLow = uint64_t{0} - static_cast<uint64_t>(bits[0] != 0);
    place = (64 & ~static_cast<size_t>(inLow)) +
            static_cast<size_t>(
                __builtin_ctzll((bits[0] & inLow) | (bits[1] & ~inLow)));
    return true;
  }
  uint64_t word = bits[kWords - 1];
  size_t wordStart = 64 * (kWords - 1);
#pragma GCC unroll 4
  for (size_t k = 1; k < kWords; ++k) {
    const size_t w = kWords - 1 - k;
    // All ones when bits[w] has a place: then it is the word to take.
    const uint64_t here = uint64_t{0} - static_cast<uint64_t>(bits[w] != 0);
    word = (bits[w] & here) | (word & ~here);
    wordStart = (64 * w & static_cast<size_t>(here)) |
                (wordStart & ~static_cast<size_t>(here));
  }
  if (word == 0) return false;
  place = wordStart + static_cast<size_t>(__builtin_ctzll(word));
  return true;
}

// Leaves out of bits[0, kWords) the places before `from` (below
// 64 * kWords).
template <size_t kWords>
[[gnu::always_inline]] inline void keepFrom(uint64_t* bits, size_t from) {
  if constexpr (kWords == 2) {
    // One shift serves both words: the low one for `from` below 64, the high
    // one from 64 on.
    const uint64_t shifted = ~uint64_t{0} << (from & 63);
    // All ones when `from` lies in the high word.
    const uint64_t inHigh = uint64_t{0} - ((from >> 6) & 1u);
    bits[0] &= shifted & ~inHigh;
    bits[1] &= shifted | ~inHigh;
  } else {
#pragma GCC unroll 4
    for (size_t w = 0; w < kWords; ++w) {
      bits[w] &= onesFrom(wordShare(from, 64 * w));
    }
  }
}

// Leaves place `place` out of bits[0, kWords).
template <size_t kWords>
[[gnu::always_inline]] inline void dropPlace(uint64_t* bits, size_t place) {
  const uint64_t bit = uint64_t{1} << (place % 64);
#pragma GCC unroll 4
  for (size_t w = 0; w < kWords; ++w) {
    bits[w] &= ~(bit & (uint64_t{0} - static_cast<uint64_t>(place / 64 == w)));
  }
}

// True when the `length` bytes of a site whose first 8 bytes (zero padded) are
// `word` lie at `candidate`; `mask` has the bits of the site's bytes. Reads 8
// bytes from `candidate`.
inline bool siteWordAt(const char* candidate, uint64_t word, uint64_t mask) {
  uint64_t text;
  std::memcpy(&text, candidate, sizeof text);
  return ((text ^ word) & mask) == 0;
}

// The places of the shared pass: byte p of `bits` holds the bits of the rows
// whose site may lie at place p (from the marked stretch's start; a
// candidate, see markPlacesAvx2); `rows` has the bits of the rows with any
// place.
struct WindowPlaces {
  alignas(32) unsigned char bits[kMarkedSpan];
  size_t blocks = 0;  // of 32 places
  unsigned rows = 0;
};

// Bytes after the window's end that a window scan with the shared pass sets
// to 0x80 first: they cover every place of the last block of 32.
inline constexpr size_t kSentinelBytes = 32;
static_assert(kSentinelBytes + kBucketSiteMax - 1 <= kWindowSlack,
              "the marks read past the sentinel bytes into the slack");

// What the cuts of a window move as they are taken.
struct WindowScan {
  size_t start;      // the window's first byte in the storage
  int64_t consumed;  // record characters before it
  // Row index of the counter's previous cut; -1 for none, -2 for a site that
  // is no row's (row by row only: the sites are compared then).
  int lastRow;
};

// Levels with the all-rows search say so with kPlaces and give markPlaces,
// siteAt, takeMarkedCuts and placeBits; the others search row by row only.
struct RowByRow {
  static constexpr bool kPlaces = false;
  static void markPlaces(const char*, size_t, const BucketTables&,
                         WindowPlaces&) {}
  static bool siteAt(const char*, const SitePattern&) { return false; }
  template <typename Observer>
  static void takeMarkedCuts(CutScanState&, const WindowPlaces&, size_t,
                             WindowScan&, const Observer&) {}
  template <size_t kWords>
  static void placeBits(const WindowPlaces&, int, uint64_t* bits) {
    for (size_t w = 0; w < kWords; ++w) bits[w] = 0;
  }
};

// Where a search for a site of `siteLength` bytes may start in a window whose
// carried text ends at `carriedEnd`: no site lies wholly inside the carried
// text (see scanWindowWith), so siteLength - 1 bytes before its end.
inline size_t searchFloor(size_t carriedEnd, size_t siteLength) {
  return carriedEnd + 1 > siteLength ? carriedEnd + 1 - siteLength : 0;
}

// The row of the counter's previous cut, in `lastRow`: -1 for none, else
// state.lastCutRow where the cut was that row's. False where it was another
// site's (a cut counted from outside the scan, or the window's rows changed):
// then the sites must be compared.
inline bool previousCutRow(const CutScanState& state, int& lastRow) {
  lastRow = state.lastCutRow;
  const std::string* const site = state.counter->lastCutSite;
  if (site == nullptr) {
    lastRow = -1;
    return true;
  }
  return lastRow >= 0 && static_cast<size_t>(lastRow) < state.rows.size() &&
         &state.rows[static_cast<size_t>(lastRow)].entry->site == site;
}

// Ends the scan of a line: the window from `start`, `consumed` record
// characters before it, the counter's previous cut by row `lastRow`. Where the
// window still reaches into the text before the line, that text is dropped and
// only the line is carried.
inline void endWindow(CutScanState& state, size_t start, int64_t consumed,
                      int lastRow, size_t lineLength, int64_t charactersRead) {
  if (charactersRead - consumed > static_cast<int64_t>(lineLength)) {
    consumed = charactersRead - static_cast<int64_t>(lineLength);
    start = state.windowEnd - lineLength;
  }
  state.windowStart = start;
  state.consumed = consumed;
  state.lastCutRow = lastRow;
}

// Counts the fragment that a cut by `row` ends `cut` characters into the
// window, as addCut counts it, and drops those characters from the window's
// front: a cut past the window's end empties it, and consumed still takes the
// whole cut.
template <typename Observer>
[[gnu::always_inline]] inline void takeRowCut(CutScanState& state,
                                              WindowScan& scan,
                                              const ScanRow& row, int64_t cut,
                                              const Observer& observe) {
  FragmentCounter& counter = *state.counter;
  LengthDistribution& distribution = *state.distribution;
  const int64_t cutPosition = scan.consumed + cut;
  const int64_t length = cutPosition - counter.lastCut;
  const int64_t quotient =
      binQuotient(length, state.binDivision.multiplier, distribution.binSize);
  const int lastRow = scan.lastRow;
  const int category = lastRow == -1   ? Same
                       : lastRow == -2 ? fragmentCategory(counter, *row.entry)
                       : ((row.sameAfter >> lastRow) & 1u) != 0 ? Same
                                                                : Different;
  countFragment(counter, distribution, cutPosition, *row.entry, length,
                fragmentBin(distribution, quotient), category);
  scan.lastRow = row.index;
  observe(cutPosition, *row.entry);
  const int64_t remaining = static_cast<int64_t>(state.windowEnd - scan.start);
  scan.start += static_cast<size_t>(std::min(cut, remaining));
  scan.consumed += cut;
}

#if TORVAPEX_X86_SEARCH || TORVAPEX_NEON_SEARCH
// Takes the sites of `row` (2 to kShortSiteMax bytes) in the stretch from
// `from` to the window's end (at most kShortSpan bytes): their places are
// marked once by Search::shortMasks, then taken in order, each cut leaving out
// the places before the window's new start. The same sites as a search from
// `from` finds.
template <typename Search, typename Observer>
[[gnu::always_inline]] inline void takeShortSites(CutScanState& state,
                                                  WindowScan& scan,
                                                  const ScanRow& row,
                                                  size_t from,
                                                  const Observer& observe) {
  const char* const base = state.storage.get();
  const size_t end = state.windowEnd;
  uint64_t low, high;
  Search::shortMasks(base + from, end - from, row.pattern, low, high);
  for (;;) {
    size_t at;
    if (low != 0) {
      at = static_cast<size_t>(__builtin_ctzll(low));
      low &= low - 1;
    } else if (high != 0) {
      at = 64 + static_cast<size_t>(__builtin_ctzll(high));
      high &= high - 1;
    } else {
      return;
    }
    const size_t hit = from + at;
    if (hit < scan.start) continue;
    // The first two and last two bytes matched: that is the whole site of up
    // to four bytes.
    if (row.pattern.length > 4 && !restMatches(base + hit, row.pattern)) {
      continue;
    }
    takeRowCut(state, scan, row,
               static_cast<int64_t>(hit - scan.start) + row.outerCutOffset,
               observe);
    if (scan.start >= end) return;
  }
}
#endif

// The scan of one window row by row, compiled once per search level: each
// level's entry point carries that level's target, and this loop with its
// search (the level's find, shortMasks and, for AVX2, the shared pass) is
// inlined into it. Counted as ScanPath::kWindow.
template <typename Search, typename Observer>
[[gnu::always_inline]] inline void scanWindowWith(CutScanState& state,
                                                  size_t lineLength,
                                                  int64_t charactersRead,
                                                  const Observer& observe) {
  countPath(state, ScanPath::kWindow);
  const char* const base = state.storage.get();
  const size_t end = state.windowEnd;
  // What the cuts move, under the names used below.
  WindowScan scan{state.windowStart, state.consumed, -1};
  size_t& start = scan.start;
  int64_t& consumed = scan.consumed;
  int& lastRow = scan.lastRow;
  // The carried text at the front lies after every row's last cut of the
  // previous line, where every row was searched to the end without a further
  // hit (the carried text is always a suffix of the window that the last row
  // left). So no site lies wholly inside it: a search may start siteLength - 1
  // bytes before its end.
  const size_t carriedEnd = state.windowStart + state.carriedLength;
  FragmentCounter& counter = *state.counter;
  ensureBinDivision(state);
  // The row of the counter's previous cut: -1 for none, -2 for a site that is
  // no row's (the counter compares the sites then).
  if (!previousCutRow(state, lastRow)) {
    lastRow = -2;
    for (const ScanRow& row : state.rows) {
      if (&row.entry->site == counter.lastCutSite) lastRow = row.index;
    }
  }

  // A short window is searched for the rows with a bucket at once, from
  // `marked` on (where the earliest search of any of them may start).
  WindowPlaces places;
  size_t marked = 0;
  bool usePlaces = false;
  if constexpr (Search::kPlaces) {
    const BucketTables& tables = state.buckets;
    const size_t reach = tables.siteMax;
    marked = std::max(start, searchFloor(carriedEnd, reach));
    if (tables.count != 0 && start < end && end - marked <= kMarkedSpan) {
      // The slack after the window's end first gets bytes that are in no
      // row's site with a bucket (they are below 128): no place whose site
      // would run past the window's end is marked.
      std::memset(state.storage.get() + end, 0x80, kSentinelBytes);
      usePlaces = true;
      Search::markPlaces(base + marked, end - marked, tables, places);
    }
  }
  // Takes the sites of a row with a bucket from the places: the same cuts as
  // the row-by-row search below.
  const auto takePlaces = [&](const ScanRow& row) {
    const size_t siteLength = row.pattern.length;
    if (end - start < siteLength) return;
    const size_t rowFloor = searchFloor(carriedEnd, siteLength);
    uint64_t bits[4];
    Search::template placeBits<4>(places, row.bucket, bits);
    for (size_t w = 0; w < 4; ++w) {
      for (; bits[w] != 0; bits[w] &= bits[w] - 1) {
        const size_t hit =
            marked + 64 * w + static_cast<size_t>(__builtin_ctzll(bits[w]));
        if (hit < start || hit < rowFloor) continue;
        // A candidate: only the low four bits of its bytes were compared.
        if (!Search::siteAt(base + hit, row.pattern)) continue;
        takeRowCut(state, scan, row,
                   static_cast<int64_t>(hit - start) + row.outerCutOffset,
                   observe);
        if (start >= end) return;
      }
    }
  };

  if (usePlaces && state.buckets.allRows && lastRow >= -1) {
    // Every row with sites has a bucket, and the rows without places find
    // nothing: only the others are visited, in table order (buckets are given
    // in table order).
    // A copy, so that `scan` itself stays in registers.
    WindowScan taken = scan;
    Search::takeMarkedCuts(state, places, marked, taken, observe);
    scan = taken;
  } else {
    for (const ScanRow& row : state.rows) {
      if (start >= end)
        break;  // an empty window holds no site for any later row
      if (!row.hasSites) continue;
      const size_t siteLength = row.pattern.length;
      if (siteLength == 0) {
        // An empty site occurs at the window's first character: a cut every
        // outerCutOffset characters, the last one possibly past the window's
        // end.
        while (start < end) {
          takeRowCut(state, scan, row, row.outerCutOffset, observe);
        }
        continue;
      }
      if (usePlaces && row.bucket >= 0) {
        if ((places.rows >> row.bucket) & 1u) takePlaces(row);
        continue;
      }
      // Too short a window for the site: nothing to search.
      if (end - start < siteLength) continue;
      const size_t rowFloor = searchFloor(carriedEnd, siteLength);
      if constexpr (Search::kShortMasks) {
        const size_t from = std::max(start, rowFloor);
        if (end - from <= kShortSpan && siteLength >= 2 &&
            siteLength <= kShortSiteMax) {
          // A short stretch: its places marked at once, the same sites as
          // the search below finds.
          takeShortSites<Search>(state, scan, row, from, observe);
          continue;
        }
      }
      while (start < end) {
        const char* found = Search::find(base + std::max(start, rowFloor),
                                         base + end, row.pattern);
        if (found == nullptr) break;
        const size_t hit = static_cast<size_t>(found - base);
        // 1-based position in the window, and the cut, both 64-bit: equal to
        // the 32-bit results for windows below 2^31 bytes, and right beyond
        // them.
        takeRowCut(state, scan, row,
                   static_cast<int64_t>(hit - start) + row.outerCutOffset,
                   observe);
      }
    }
  }

  endWindow(state, start, consumed, lastRow, lineLength, charactersRead);
}

#if TORVAPEX_X86_SEARCH || TORVAPEX_NEON_SEARCH
// True for a window that the short scans of the AVX2 and NEON strategies take:
// not empty, at most `span` bytes from the earliest search start for sites of
// up to `reach` bytes (in `earliest`) to its end, the bin division prepared,
// and the counter's previous cut by one of the rows or none (its row in
// `lastRow`).
inline bool shortWindow(const CutScanState& state, size_t reach, size_t span,
                        size_t& earliest, int& lastRow) {
  const size_t start = state.windowStart;
  const size_t end = state.windowEnd;
  earliest = std::max(start, searchFloor(start + state.carriedLength, reach));
  return start < end && end - earliest <= span &&
         state.binDivision.divisor == state.distribution->binSize &&
         previousCutRow(state, lastRow);
}
#endif

#if TORVAPEX_X86_SEARCH || TORVAPEX_NEON_SEARCH
// The short-rows strategy's scan of a window where it is short (true), else
// nothing done (false): each row's sites from its short masks, marked once by
// Masks::shortMasks (the level's, short_rows_*.cpp). Counted as
// ScanPath::kShortRowsWindow.
template <typename Masks, typename Observer>
[[gnu::always_inline]] inline bool scanShortRowsWith(CutScanState& state,
                                                     size_t lineLength,
                                                     int64_t charactersRead,
                                                     const Observer& observe) {
  size_t earliest;
  int lastRow;
  if (!shortWindow(state, state.shortSiteMax, kShortSpan, earliest, lastRow)) {
    return false;
  }
  countPath(state, ScanPath::kShortRowsWindow);
  const size_t end = state.windowEnd;
  const size_t carriedEnd = state.windowStart + state.carriedLength;
  WindowScan scan{state.windowStart, state.consumed, lastRow};
  for (const ScanRow& row : state.rows) {
    if (!row.hasSites) continue;
    const size_t siteLength = row.pattern.length;
    if (end - scan.start < siteLength) continue;
    const size_t rowFloor = searchFloor(carriedEnd, siteLength);
    const size_t from = std::max(scan.start, rowFloor);
    takeShortSites<Masks>(state, scan, row, from, observe);
    if (scan.start >= end) break;
  }
  endWindow(state, scan.start, scan.consumed, scan.lastRow, lineLength,
            charactersRead);
  return true;
}
#endif

}  // namespace torvapex

#endif  // TORVAPEX_DIGEST_SEARCH_WINDOW_ENGINE_H_
