#include "digest/site_search.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "textio/failure.h"

namespace torvapex {
namespace {

// Bytes kept free after the window so that a vector search may read a whole
// block past the window's end.
constexpr size_t kWindowSlack = 64;
constexpr size_t kMinimumCapacity = 4096;

// Makes the storage hold at least `needed` bytes plus the slack, keeping the
// first `keep` bytes. Grows by doubling; never shrinks.
void reserveWindow(CutScanState& state, size_t needed, size_t keep) {
  if (needed + kWindowSlack <= state.capacity) return;
  size_t capacity = std::max(kMinimumCapacity, state.capacity * 2);
  while (capacity < needed + kWindowSlack) capacity *= 2;
  char* grown = new (std::nothrow) char[capacity]();
  if (grown == nullptr) {
    // Working storage for the text of a line.
    failCritically("Out of memory", "Critical Error #12");
  }
  if (keep > 0) std::memcpy(grown, state.storage.get(), keep);
  state.storage.reset(grown);
  state.capacity = capacity;
}

}  // namespace

const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength) {
  if (from >= end || static_cast<size_t>(end - from) < siteLength) {
    return nullptr;
  }
  // The last place where a whole site still fits.
  const char* last = end - siteLength;
  const unsigned char first = static_cast<unsigned char>(site[0]);
  while (from <= last) {
    const void* found =
        std::memchr(from, first, static_cast<size_t>(last - from) + 1);
    if (found == nullptr) return nullptr;
    const char* candidate = static_cast<const char*>(found);
    if (std::memcmp(candidate + 1, site + 1, siteLength - 1) == 0) {
      return candidate;
    }
    from = candidate + 1;
  }
  return nullptr;
}

void prepareScan(CutScanState& state, const WorkingParameters& parameters,
                 FragmentCounter& counter, LengthDistribution& distribution) {
  state.rows.clear();
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    const EnzymeEntry& entry = parameters.enzymes.row(number);
    ScanRow row;
    row.entry = &entry;
    row.site = entry.site.data();
    row.siteLength = entry.site.size();
    row.outerCutOffset = entry.outerCutOffset;
    // A cut lies outerCutOffset - 1 characters after the site's first
    // character, so it advances the window only for an offset of at least 1.
    // The derived offset is at least 1 for every non-empty site, so this leaves
    // out exactly the rows with an empty site and offset 0, which would find
    // the same place without end.
    row.hasSites = row.outerCutOffset >= 1;
    state.rows.push_back(row);
  }
  state.counter = &counter;
  state.distribution = &distribution;
  resetScan(state);
}

void resetScan(CutScanState& state) {
  state.windowStart = 0;
  state.windowEnd = 0;
  state.carriedLength = 0;
  state.consumed = 0;
}

char* beginLine(CutScanState& state, size_t lineLength) {
  const size_t carried = state.windowEnd - state.windowStart;
  if (carried + lineLength + kWindowSlack > state.capacity) {
    // Move the carried text to the front first, so that the copy keeps only it.
    if (state.windowStart != 0) {
      std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                   carried);
    }
    reserveWindow(state, carried + lineLength, carried);
  } else if (state.windowStart != 0 && carried != 0) {
    std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                 carried);
  }
  state.windowStart = 0;
  state.windowEnd = carried + lineLength;
  state.carriedLength = carried;
  return state.storage.get() + carried;
}

namespace {

// Passes nothing on: scanWindow's observer, folded away by the compiler.
struct NoObserver {
  void operator()(int64_t, const EnzymeEntry&) const {}
};

struct ForwardingObserver {
  CutObserver observer;
  void* context;
  void operator()(int64_t cutPosition, const EnzymeEntry& entry) const {
    observer(context, cutPosition, entry);
  }
};

template <typename Observer>
void scanWindowWith(CutScanState& state, size_t lineLength,
                    int64_t charactersRead, const Observer& observe) {
  const char* const base = state.storage.get();
  const size_t end = state.windowEnd;
  size_t start = state.windowStart;
  int64_t consumed = state.consumed;
  // The carried text at the front lies after every row's last cut of the
  // previous line, where every row was searched to the end without a further
  // hit (the carried text is always a suffix of the window that the last row
  // left). So no site lies wholly inside it: a search may start siteLength - 1
  // bytes before its end.
  const size_t carriedEnd = state.windowStart + state.carriedLength;
  FragmentCounter& counter = *state.counter;
  LengthDistribution& distribution = *state.distribution;

  for (const ScanRow& row : state.rows) {
    if (start >= end) break;  // an empty window holds no site for any later row
    if (!row.hasSites) continue;
    const size_t siteLength = row.siteLength;
    const size_t searchFloor = (siteLength != 0 && carriedEnd + 1 > siteLength)
                                   ? carriedEnd + 1 - siteLength
                                   : 0;
    while (start < end) {
      // An empty site occurs at the window's first character.
      size_t hit = start;
      if (siteLength != 0) {
        const char* found = findSite(base + std::max(start, searchFloor),
                                     base + end, row.site, siteLength);
        if (found == nullptr) break;
        hit = static_cast<size_t>(found - base);
      }
      // 1-based position in the window, and the cut, both 64-bit: equal to the
      // 32-bit results for windows below 2^31 bytes, and right beyond them.
      const int64_t pos = static_cast<int64_t>(hit - start) + 1;
      const int64_t cut = pos + row.outerCutOffset - 1;
      addCut(counter, distribution, consumed + cut, *row.entry);
      observe(consumed + cut, *row.entry);
      // A cut past the window's end empties it; consumed still takes the whole
      // cut.
      const int64_t remaining = static_cast<int64_t>(end - start);
      start += static_cast<size_t>(std::min(cut, remaining));
      consumed += cut;
    }
  }

  const int64_t unconsumed = charactersRead - consumed;
  if (unconsumed > static_cast<int64_t>(lineLength)) {
    // The window still reaches into the text before this line: that text is
    // dropped, and only the line is carried.
    consumed = charactersRead - static_cast<int64_t>(lineLength);
    start = end - lineLength;
  }
  state.windowStart = start;
  state.consumed = consumed;
}

}  // namespace

void scanWindow(CutScanState& state, size_t lineLength,
                int64_t charactersRead) {
  scanWindowWith(state, lineLength, charactersRead, NoObserver());
}

void scanWindowObserved(CutScanState& state, size_t lineLength,
                        int64_t charactersRead, CutObserver observer,
                        void* context) {
  scanWindowWith(state, lineLength, charactersRead,
                 ForwardingObserver{observer, context});
}

void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead) {
  char* destination = beginLine(state, line.size());
  if (!line.empty()) std::memcpy(destination, line.data(), line.size());
  scanWindow(state, line.size(), charactersRead);
}

}  // namespace torvapex
