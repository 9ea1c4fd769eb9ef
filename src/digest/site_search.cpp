#include "digest/site_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TORVAPEX_X86_SEARCH 1
#include <immintrin.h>
#else
#define TORVAPEX_X86_SEARCH 0
#endif

namespace torvapex {
namespace {

constexpr size_t kMinimumCapacity = 16384;

// ---------------------------------------------------------------------------
// The first-occurrence search, one version per level: the first place in
// [from, end) where the whole site (at least one byte) starts, or null.

// What every level does first: true, with the answer in `found`, for a window
// too short for the site and for a one-byte site (memchr).
inline bool answeredWithoutSearch(const char* from, const char* end,
                                  const SitePattern& pattern,
                                  const char*& found) {
  if (from >= end || static_cast<size_t>(end - from) < pattern.length) {
    found = nullptr;
    return true;
  }
  if (pattern.length != 1) return false;
  found = static_cast<const char*>(
      std::memchr(from, pattern.site[0], static_cast<size_t>(end - from)));
  return true;
}

// Plain: memchr for the first byte, then a compare of the rest.
const char* findPlain(const char* from, const char* end,
                      const SitePattern& pattern) {
  const char* found;
  if (answeredWithoutSearch(from, end, pattern, found)) return found;
  const size_t length = pattern.length;
  const char* const lastStart = end - length;
  const unsigned char first = static_cast<unsigned char>(pattern.site[0]);
  while (from <= lastStart) {
    const void* found =
        std::memchr(from, first, static_cast<size_t>(lastStart - from) + 1);
    if (found == nullptr) return nullptr;
    const char* candidate = static_cast<const char*>(found);
    if (std::memcmp(candidate + 1, pattern.site + 1, length - 1) == 0) {
      return candidate;
    }
    from = candidate + 1;
  }
  return nullptr;
}

#if TORVAPEX_X86_SEARCH

// The vector versions compare four bytes of the site at once for 16 or 32
// start positions: its first two and its last two (for two or three bytes
// these overlap, so for up to four bytes a match of all four is the whole
// site). Longer sites check each such candidate with one 16-byte compare of
// their first 16 bytes, and memcmp for the rest. The loads reach at most
// length - 1 + 31 bytes past the last start position, that is 30 bytes past
// `end`; the window storage's slack covers them.

// True when the site's bytes after the first four also match at `candidate`
// (a site longer than four bytes). Reads 16 bytes from `candidate`: at most
// 11 past `end`.
__attribute__((target("sse2"))) inline bool restMatches(
    const char* candidate, const SitePattern& pattern) {
  const size_t length = pattern.length;
  const __m128i text =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate));
  const __m128i head =
      _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.head));
  const unsigned equal =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, head)));
  const unsigned wanted = length >= 16 ? 0xFFFFu : (1u << length) - 1u;
  if ((equal & wanted) != wanted) return false;
  return length <= 16 ||
         std::memcmp(candidate + 16, pattern.site + 16, length - 16) == 0;
}

__attribute__((target("sse2"))) inline __m128i load16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("sse2"))) inline const char* findSse2(
    const char* from, const char* end, const SitePattern& pattern) {
  const char* found;
  if (answeredWithoutSearch(from, end, pattern, found)) return found;
  const size_t length = pattern.length;
  const char* const lastStart = end - length;
  const size_t second = 1, beforeLast = length - 2, last = length - 1;
  const __m128i c0 = _mm_set1_epi8(pattern.site[0]);
  const __m128i c1 = _mm_set1_epi8(pattern.site[second]);
  const __m128i c2 = _mm_set1_epi8(pattern.site[beforeLast]);
  const __m128i c3 = _mm_set1_epi8(pattern.site[last]);
  for (const char* at = from; at <= lastStart; at += 16) {
    const __m128i hits =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(at), c0),
                                    _mm_cmpeq_epi8(load16(at + second), c1)),
                      _mm_and_si128(_mm_cmpeq_epi8(load16(at + beforeLast), c2),
                                    _mm_cmpeq_epi8(load16(at + last), c3)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask == 0) continue;
    // Start positions past lastStart would let the site run past `end`.
    const size_t left = static_cast<size_t>(lastStart - at) + 1;
    if (left < 16) mask &= (1u << left) - 1u;
    for (; mask != 0; mask &= mask - 1) {
      const char* candidate = at + __builtin_ctz(mask);
      if (length <= 4 || restMatches(candidate, pattern)) return candidate;
    }
  }
  return nullptr;
}

__attribute__((target("avx2"))) inline const char* findAvx2(
    const char* from, const char* end, const SitePattern& pattern) {
  const char* found;
  if (answeredWithoutSearch(from, end, pattern, found)) return found;
  const size_t length = pattern.length;
  const char* const lastStart = end - length;
  const size_t second = 1, beforeLast = length - 2, last = length - 1;
  const __m256i c0 = _mm256_set1_epi8(pattern.site[0]);
  const __m256i c1 = _mm256_set1_epi8(pattern.site[second]);
  const __m256i c2 = _mm256_set1_epi8(pattern.site[beforeLast]);
  const __m256i c3 = _mm256_set1_epi8(pattern.site[last]);
  for (const char* at = from; at <= lastStart; at += 32) {
    const __m256i hits = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(load32(at), c0),
                         _mm256_cmpeq_epi8(load32(at + second), c1)),
        _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + beforeLast), c2),
                         _mm256_cmpeq_epi8(load32(at + last), c3)));
    uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    if (mask == 0) continue;
    const size_t left = static_cast<size_t>(lastStart - at) + 1;
    if (left < 32) mask &= (uint32_t{1} << left) - 1u;
    for (; mask != 0; mask &= mask - 1) {
      const char* candidate = at + __builtin_ctz(mask);
      if (length <= 4 || restMatches(candidate, pattern)) return candidate;
    }
  }
  return nullptr;
}

#endif  // TORVAPEX_X86_SEARCH

// The search of one level as a type, so that the scan loop below is compiled
// once per level with its search inlined.
struct PlainSearch {
  static const char* find(const char* from, const char* end,
                          const SitePattern& pattern) {
    return findPlain(from, end, pattern);
  }
};

#if TORVAPEX_X86_SEARCH
struct Sse2Search {
  __attribute__((target("sse2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return findSse2(from, end, pattern);
  }
};

struct Avx2Search {
  __attribute__((target("avx2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return findAvx2(from, end, pattern);
  }
};
#endif

// Makes the storage hold at least `needed` bytes plus the slack, keeping the
// first `keep` bytes. Grows by doubling; never shrinks.
void reserveWindow(CutScanState& state, size_t needed, size_t keep) {
  if (needed + kWindowSlack <= state.capacity) return;
  size_t capacity = std::max(kMinimumCapacity, state.capacity * 2);
  // Beyond a quarter of the address space the doubling would wrap round (on a
  // 32-bit build); no such window can be held.
  while (capacity < needed + kWindowSlack && capacity <= SIZE_MAX / 4) {
    capacity *= 2;
  }
  // Working storage for the text of a line; a size that cannot be had (the
  // largest one) shows the dialog of this place.
  char* grown =
      obtainStorage(capacity >= needed + kWindowSlack ? capacity : SIZE_MAX,
                    kScanWindowPlace);
  std::memset(grown, 0, capacity);
  if (keep > 0) std::memcpy(grown, state.storage.get(), keep);
  state.storage.reset(grown);
  state.capacity = capacity;
}

}  // namespace

void prepareSitePattern(SitePattern& pattern, const char* site, size_t length) {
  pattern.site = site;
  pattern.length = length;
  std::memset(pattern.head, 0, sizeof pattern.head);
  std::memcpy(pattern.head, site, std::min(length, sizeof pattern.head));
}

const char* findPattern(const char* from, const char* end,
                        const SitePattern& pattern) {
  switch (searchLevel()) {
#if TORVAPEX_X86_SEARCH
    case SearchLevel::kAvx2:
      return Avx2Search::find(from, end, pattern);
    case SearchLevel::kSse2:
      return Sse2Search::find(from, end, pattern);
#endif
    default:
      return PlainSearch::find(from, end, pattern);
  }
}

const char* findSite(const char* from, const char* end, const char* site,
                     size_t siteLength) {
  SitePattern pattern;
  prepareSitePattern(pattern, site, siteLength);
  return findPattern(from, end, pattern);
}

void prepareScan(CutScanState& state, const WorkingParameters& parameters,
                 FragmentCounter& counter, LengthDistribution& distribution) {
  state.rows.clear();
  for (int number = 1; number <= parameters.enzymeCount; ++number) {
    const EnzymeEntry& entry = parameters.enzymes.row(number);
    ScanRow row;
    row.entry = &entry;
    prepareSitePattern(row.pattern, entry.site.data(), entry.site.size());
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

char* makeRoomForLine(CutScanState& state, size_t lineLength) {
  const size_t carried = state.windowEnd - state.windowStart;
  // Move the carried text to the front first, so that a grown storage copies
  // only it.
  if (state.windowStart != 0 && carried != 0) {
    std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                 carried);
  }
  reserveWindow(state, carried + lineLength, carried);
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

// The scan of one window, compiled once per search level: each level's entry
// point below carries that level's target, and this loop with its search is
// inlined into it.
template <typename Search, typename Observer>
[[gnu::always_inline]] inline void scanWindowWith(CutScanState& state,
                                                  size_t lineLength,
                                                  int64_t charactersRead,
                                                  const Observer& observe) {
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
  // Counts the fragment that ends `cut` characters into the window and drops
  // them from its front. A cut past the window's end empties it; consumed still
  // takes the whole cut.
  const auto takeCut = [&](const ScanRow& row, int64_t cut) {
    addCut(counter, distribution, consumed + cut, *row.entry);
    observe(consumed + cut, *row.entry);
    const int64_t remaining = static_cast<int64_t>(end - start);
    start += static_cast<size_t>(std::min(cut, remaining));
    consumed += cut;
  };

  for (const ScanRow& row : state.rows) {
    if (start >= end) break;  // an empty window holds no site for any later row
    if (!row.hasSites) continue;
    const size_t siteLength = row.pattern.length;
    if (siteLength == 0) {
      // An empty site occurs at the window's first character: a cut every
      // outerCutOffset characters, the last one possibly past the window's
      // end.
      while (start < end) takeCut(row, row.outerCutOffset);
      continue;
    }
    // Too short a window for the site: nothing to search.
    if (end - start < siteLength) continue;
    const size_t searchFloor =
        carriedEnd + 1 > siteLength ? carriedEnd + 1 - siteLength : 0;
    while (start < end) {
      const char* found = Search::find(base + std::max(start, searchFloor),
                                       base + end, row.pattern);
      if (found == nullptr) break;
      const size_t hit = static_cast<size_t>(found - base);
      // 1-based position in the window, and the cut, both 64-bit: equal to the
      // 32-bit results for windows below 2^31 bytes, and right beyond them.
      const int64_t pos = static_cast<int64_t>(hit - start) + 1;
      takeCut(row, pos + row.outerCutOffset - 1);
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

template <typename Observer>
void scanPlain(CutScanState& state, size_t lineLength, int64_t charactersRead,
               const Observer& observe) {
  scanWindowWith<PlainSearch>(state, lineLength, charactersRead, observe);
}

#if TORVAPEX_X86_SEARCH
template <typename Observer>
__attribute__((target("sse2"))) void scanSse2(CutScanState& state,
                                              size_t lineLength,
                                              int64_t charactersRead,
                                              const Observer& observe) {
  scanWindowWith<Sse2Search>(state, lineLength, charactersRead, observe);
}

template <typename Observer>
__attribute__((target("avx2"))) void scanAvx2(CutScanState& state,
                                              size_t lineLength,
                                              int64_t charactersRead,
                                              const Observer& observe) {
  scanWindowWith<Avx2Search>(state, lineLength, charactersRead, observe);
}
#endif

template <typename Observer>
void scanAtLevel(CutScanState& state, size_t lineLength, int64_t charactersRead,
                 const Observer& observe) {
  switch (searchLevel()) {
#if TORVAPEX_X86_SEARCH
    case SearchLevel::kAvx2:
      scanAvx2(state, lineLength, charactersRead, observe);
      return;
    case SearchLevel::kSse2:
      scanSse2(state, lineLength, charactersRead, observe);
      return;
#endif
    default:
      scanPlain(state, lineLength, charactersRead, observe);
      return;
  }
}

}  // namespace

void scanWindow(CutScanState& state, size_t lineLength,
                int64_t charactersRead) {
  scanAtLevel(state, lineLength, charactersRead, NoObserver());
}

void scanWindowObserved(CutScanState& state, size_t lineLength,
                        int64_t charactersRead, CutObserver observer,
                        void* context) {
  scanAtLevel(state, lineLength, charactersRead,
              ForwardingObserver{observer, context});
}

void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead) {
  char* destination = beginLine(state, line.size());
  if (!line.empty()) std::memcpy(destination, line.data(), line.size());
  scanWindow(state, line.size(), charactersRead);
}

}  // namespace torvapex
