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
  // Unaligned, like every load of the prepared tables here: a row inside a
  // std::vector is not 16-byte aligned on every system (32-bit Windows'
  // allocator gives 8).
  const __m128i head =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.head));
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
// `kShortMasks`: the level also gives `shortMasks`, which marks in
// bits[0, 2) (one bit per start position from `from`) where the site's first
// two and last two bytes are, for a stretch [from, from + length) of at most
// kShortSpan bytes and a site of 2 to kShortSiteMax bytes; places past the
// last start from which the site fits are left out. Reads up to 31 +
// kShortSiteMax - 1 bytes past the stretch.
constexpr size_t kShortSpan = 128;
constexpr size_t kShortSiteMax = 16;

struct PlainSearch {
  static constexpr bool kShortMasks = false;
  static const char* find(const char* from, const char* end,
                          const SitePattern& pattern) {
    return findPlain(from, end, pattern);
  }
  static void shortMasks(const char*, size_t, const SitePattern&, uint64_t*) {}
};

#if TORVAPEX_X86_SEARCH
// Leaves out of bits[0, 2) the places from `fitting` on.
inline void keepFitting(uint64_t* bits, size_t fitting) {
  bits[0] &= fitting >= 64 ? ~uint64_t{0} : (uint64_t{1} << fitting) - 1u;
  bits[1] &= fitting >= 128  ? ~uint64_t{0}
             : fitting <= 64 ? 0
                             : (uint64_t{1} << (fitting - 64)) - 1u;
}

struct Sse2Search {
  static constexpr bool kShortMasks = true;
  __attribute__((target("sse2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return findSse2(from, end, pattern);
  }
  __attribute__((target("sse2"))) static void shortMasks(
      const char* from, size_t length, const SitePattern& pattern,
      uint64_t* bits) {
    const size_t last = pattern.length - 1;
    const __m128i c0 = _mm_set1_epi8(pattern.site[0]);
    const __m128i c1 = _mm_set1_epi8(pattern.site[1]);
    const __m128i c2 = _mm_set1_epi8(pattern.site[last - 1]);
    const __m128i c3 = _mm_set1_epi8(pattern.site[last]);
    bits[0] = bits[1] = 0;
    for (size_t b = 0; 16 * b < length; ++b) {
      const char* at = from + 16 * b;
      const __m128i hits =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(at), c0),
                                      _mm_cmpeq_epi8(load16(at + 1), c1)),
                        _mm_and_si128(_mm_cmpeq_epi8(load16(at + last - 1), c2),
                                      _mm_cmpeq_epi8(load16(at + last), c3)));
      bits[b / 4] |=
          static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
          << (16 * (b % 4));
    }
    keepFitting(bits, length + 1 - pattern.length);
  }
};

struct Avx2Search {
  static constexpr bool kShortMasks = true;
  __attribute__((target("avx2"))) static const char* find(
      const char* from, const char* end, const SitePattern& pattern) {
    return findAvx2(from, end, pattern);
  }
  __attribute__((target("avx2"))) static void shortMasks(
      const char* from, size_t length, const SitePattern& pattern,
      uint64_t* bits) {
    const size_t last = pattern.length - 1;
    const __m256i c0 = _mm256_set1_epi8(pattern.site[0]);
    const __m256i c1 = _mm256_set1_epi8(pattern.site[1]);
    const __m256i c2 = _mm256_set1_epi8(pattern.site[last - 1]);
    const __m256i c3 = _mm256_set1_epi8(pattern.site[last]);
    bits[0] = bits[1] = 0;
    for (size_t b = 0; 32 * b < length; ++b) {
      const char* at = from + 32 * b;
      const __m256i hits = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(load32(at), c0),
                           _mm256_cmpeq_epi8(load32(at + 1), c1)),
          _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + last - 1), c2),
                           _mm256_cmpeq_epi8(load32(at + last), c3)));
      bits[b / 2] |= static_cast<uint64_t>(
                         static_cast<uint32_t>(_mm256_movemask_epi8(hits)))
                     << (32 * (b % 2));
    }
    keepFitting(bits, length + 1 - pattern.length);
  }
};
#endif

// The places of the all-rows search: byte p of `bits` holds the bits of the
// rows whose site lies at place p (from the marked stretch's start) and fits
// into the window; `rows` has the bits of the rows with any place.
struct WindowPlaces {
  alignas(32) unsigned char bits[kMarkedSpan];
  size_t blocks = 0;  // of 32 places
  unsigned rows = 0;
};

#if TORVAPEX_X86_SEARCH

// Fills `places` for the `length` bytes from `text` (at most kMarkedSpan;
// reads up to 31 + tables.siteMax - 1 bytes past them).
__attribute__((target("avx2"))) void markPlacesAvx2(const char* text,
                                                    size_t length,
                                                    const BucketTables& tables,
                                                    WindowPlaces& places) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i fifteen = _mm256_set1_epi8(15);
  const __m256i counting = _mm256_setr_epi8(
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
      21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i fits =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.fits));
  const size_t blocks = (length + 31) / 32;
  __m256i any = _mm256_setzero_si256();
  for (size_t b = 0; b < blocks; ++b) {
    const char* at = text + 32 * b;
    __m256i rows = _mm256_set1_epi8(-1);
    for (size_t j = 0; j < tables.siteMax; ++j) {
      const __m256i bytes = load32(at + j);
      const __m256i low = _mm256_shuffle_epi8(
          _mm256_loadu_si256(
              reinterpret_cast<const __m256i*>(tables.nibbleLow[j])),
          _mm256_and_si256(bytes, nibble));
      const __m256i high = _mm256_shuffle_epi8(
          _mm256_loadu_si256(
              reinterpret_cast<const __m256i*>(tables.nibbleHigh[j])),
          _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
      rows = _mm256_and_si256(rows, _mm256_and_si256(low, high));
    }
    // Only the rows whose site fits into the bytes left from each place.
    const size_t left = std::min<size_t>(length - 32 * b, 255);
    const __m256i remaining = _mm256_min_epu8(
        _mm256_subs_epu8(_mm256_set1_epi8(static_cast<char>(left)), counting),
        fifteen);
    rows = _mm256_and_si256(rows, _mm256_shuffle_epi8(fits, remaining));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(places.bits + 32 * b), rows);
    any = _mm256_or_si256(any, rows);
  }
  __m128i folded = _mm_or_si128(_mm256_castsi256_si128(any),
                                _mm256_extracti128_si256(any, 1));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 8));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 4));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 2));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 1));
  places.rows = static_cast<unsigned>(_mm_cvtsi128_si32(folded)) & 0xFFu;
  places.blocks = blocks;
}

// The places of row bit `bucket` among the 32 of block b, one bit each.
__attribute__((target("avx2"))) inline uint32_t rowPlacesAvx2(
    const WindowPlaces& places, size_t b, int bucket) {
  const __m256i bits = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(places.bits + 32 * b));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_sll_epi16(bits, _mm_cvtsi32_si128(7 - bucket))));
}

#endif  // TORVAPEX_X86_SEARCH

// The places of row bit `bucket`, one bit each, in bits[0, 4) (place p in
// word p / 64).
template <uint32_t (*kRowPlaces)(const WindowPlaces&, size_t, int)>
[[gnu::always_inline]] inline void rowPlaceBits(const WindowPlaces& places,
                                                int bucket, uint64_t* bits) {
  bits[0] = bits[1] = bits[2] = bits[3] = 0;
  for (size_t b = 0; b < places.blocks; ++b) {
    bits[b / 2] |= static_cast<uint64_t>(kRowPlaces(places, b, bucket))
                   << (32 * (b % 2));
  }
}

// Levels with the all-rows search say so with kPlaces and give markPlaces and
// firstPlace; the others search row by row only.
struct RowByRow {
  static constexpr bool kPlaces = false;
  static void markPlaces(const char*, size_t, const BucketTables&,
                         WindowPlaces&) {}
  static void placeBits(const WindowPlaces&, int, uint64_t* bits) {
    bits[0] = bits[1] = bits[2] = bits[3] = 0;
  }
};

struct PlainLevel : PlainSearch, RowByRow {
  using PlainSearch::find;
  using PlainSearch::kShortMasks;
  using PlainSearch::shortMasks;
};

#if TORVAPEX_X86_SEARCH
struct Sse2Level : Sse2Search, RowByRow {
  using Sse2Search::find;
  using Sse2Search::kShortMasks;
  using Sse2Search::shortMasks;
};

struct Avx2Level : Avx2Search {
  static constexpr bool kPlaces = true;
  __attribute__((target("avx2"))) static void markPlaces(
      const char* text, size_t length, const BucketTables& tables,
      WindowPlaces& places) {
    markPlacesAvx2(text, length, tables, places);
  }
  __attribute__((target("avx2"))) static void placeBits(
      const WindowPlaces& places, int bucket, uint64_t* bits) {
    rowPlaceBits<rowPlacesAvx2>(places, bucket, bits);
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

namespace {

// The high 64 bits of the 128-bit product of `a` (below 2^32) and `b`, from
// 32-bit halves (so that 32-bit systems need no 128-bit type):
// a * b = a * high * 2^32 + a * low, and neither sum below overflows.
inline uint64_t mulHigh(uint64_t a, uint64_t b) {
  const uint64_t low = b & 0xFFFFFFFFu;
  const uint64_t high = b >> 32;
  return (a * high + ((a * low) >> 32)) >> 32;
}

// Prepares the division by the distribution's bin size d (at least 1): for n
// below 2^32, n / d is the high half of n * ceil(2^64 / d). For d = 1 that
// multiplier would be 2^64; the multiplier 0 stands for it.
void prepareBinDivision(CutScanState& state) {
  const int64_t divisor = std::max<int64_t>(state.distribution->binSize, 1);
  state.binDivisor = state.distribution->binSize;
  state.binMultiplier =
      divisor == 1 ? 0 : UINT64_MAX / static_cast<uint64_t>(divisor) + 1;
}

// The all-rows search marks every place of the window for each byte of the
// longest site; the row-by-row search stops at each row's first site. Below
// this many rows with buckets the rows are searched on their own (measured:
// with two rows of four bytes on 80-byte lines the marks cost about 40 %
// more).
constexpr int kFewestBucketRows = 4;

// Gives the first kBuckets rows with sites of 1 to kBucketSiteMax bytes a
// bucket and fills the tables for them.
void prepareBuckets(CutScanState& state) {
  BucketTables& tables = state.buckets;
  tables = BucketTables();
  tables.allRows = true;
  for (ScanRow& row : state.rows) {
    row.bucket = -1;
    if (!row.hasSites) continue;
    const size_t length = row.pattern.length;
    if (tables.count == kBuckets || length == 0 || length > kBucketSiteMax) {
      tables.allRows = false;
      continue;
    }
    tables.rowOfBucket[tables.count] = row.index;
    row.bucket = tables.count++;
    tables.siteMax = std::max(tables.siteMax, length);
  }
  if (tables.count < kFewestBucketRows) {
    // A few rows are searched faster on their own.
    for (ScanRow& row : state.rows) row.bucket = -1;
    tables = BucketTables();
    return;
  }
  for (const ScanRow& row : state.rows) {
    if (row.bucket < 0) continue;
    const unsigned char bit = static_cast<unsigned char>(1u << row.bucket);
    for (size_t j = 0; j < kBucketSiteMax; ++j) {
      for (int half = 0; half < 32; half += 16) {
        if (j < row.pattern.length) {
          const unsigned char byte =
              static_cast<unsigned char>(row.pattern.site[j]);
          tables.nibbleLow[j][half + byte % 16] |= bit;
          tables.nibbleHigh[j][half + byte / 16] |= bit;
        } else {
          for (int n = 0; n < 16; ++n) {
            tables.nibbleLow[j][half + n] |= bit;
            tables.nibbleHigh[j][half + n] |= bit;
          }
        }
      }
    }
    for (size_t d = row.pattern.length; d < 16; ++d) {
      tables.fits[d] |= bit;
      tables.fits[16 + d] |= bit;
    }
  }
}

}  // namespace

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
    row.index = static_cast<int>(state.rows.size());
    state.rows.push_back(row);
  }
  // The fragment counter's classification, for every pair of rows.
  for (ScanRow& row : state.rows) {
    row.sameAfter = 0;
    for (const ScanRow& previous : state.rows) {
      FragmentCounter after;
      after.lastCutSite = &previous.entry->site;
      if (fragmentCategory(after, *row.entry) == Same) {
        row.sameAfter |= uint64_t{1} << previous.index;
      }
    }
  }
  prepareBuckets(state);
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

char* extendLine(CutScanState& state, size_t written, size_t size) {
  if (!lineFitsBehindWindow(state, written + size)) {
    const size_t carried = state.windowEnd - state.windowStart;
    if (state.windowStart != 0) {
      std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                   carried + written);
    }
    reserveWindow(state, carried + written + size, carried + written);
    state.windowStart = 0;
    state.windowEnd = carried;
  }
  return state.storage.get() + state.windowEnd + written;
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
  if (state.binDivisor != distribution.binSize) prepareBinDivision(state);
  // The row of the counter's previous cut: -1 for none, -2 for a site that is
  // no row's (the counter compares the sites then).
  int lastRow = state.lastCutRow;
  if (counter.lastCutSite == nullptr) {
    lastRow = -1;
  } else if (lastRow < 0 || static_cast<size_t>(lastRow) >= state.rows.size() ||
             &state.rows[static_cast<size_t>(lastRow)].entry->site !=
                 counter.lastCutSite) {
    lastRow = -2;
    for (const ScanRow& row : state.rows) {
      if (&row.entry->site == counter.lastCutSite) lastRow = row.index;
    }
  }
  // Counts the fragment that ends `cut` characters into the window and drops
  // them from its front. A cut past the window's end empties it; consumed still
  // takes the whole cut. The same count as addCut, with the category and the
  // division prepared for the run.
  const auto takeCut = [&](const ScanRow& row, int64_t cut) {
    const int64_t cutPosition = consumed + cut;
    const int64_t length = cutPosition - counter.lastCut;
    const int64_t quotient =
        state.binMultiplier == 0 ? length
        : static_cast<uint64_t>(length) <= UINT32_MAX
            ? static_cast<int64_t>(
                  mulHigh(static_cast<uint64_t>(length), state.binMultiplier))
            : length / distribution.binSize;
    const int category = lastRow == -1   ? Same
                         : lastRow == -2 ? fragmentCategory(counter, *row.entry)
                         : ((row.sameAfter >> lastRow) & 1u) != 0 ? Same
                                                                  : Different;
    countFragment(counter, distribution, cutPosition, *row.entry, length,
                  fragmentBin(distribution, quotient), category);
    lastRow = row.index;
    observe(cutPosition, *row.entry);
    const int64_t remaining = static_cast<int64_t>(end - start);
    start += static_cast<size_t>(std::min(cut, remaining));
    consumed += cut;
  };

  // A short window is searched for the rows with a bucket at once, from
  // `marked` on (where the earliest search of any of them may start).
  WindowPlaces places;
  size_t marked = 0;
  bool usePlaces = false;
  if constexpr (Search::kPlaces) {
    const BucketTables& tables = state.buckets;
    const size_t reach = tables.siteMax;
    marked = std::max(
        start, carriedEnd + 1 > reach ? carriedEnd + 1 - reach : size_t{0});
    if (tables.count != 0 && start < end && end - marked <= kMarkedSpan) {
      usePlaces = true;
      Search::markPlaces(base + marked, end - marked, tables, places);
    }
  }
  // Takes the sites of a row with a bucket from the places: the same cuts as
  // the row-by-row search below.
  const auto takePlaces = [&](const ScanRow& row) {
    const size_t siteLength = row.pattern.length;
    if (end - start < siteLength) return;
    const size_t searchFloor =
        carriedEnd + 1 > siteLength ? carriedEnd + 1 - siteLength : 0;
    uint64_t bits[4];
    Search::placeBits(places, row.bucket, bits);
    for (size_t w = 0; w < 4; ++w) {
      for (; bits[w] != 0; bits[w] &= bits[w] - 1) {
        const size_t hit =
            marked + 64 * w + static_cast<size_t>(__builtin_ctzll(bits[w]));
        if (hit < start || hit < searchFloor) continue;
        const int64_t pos = static_cast<int64_t>(hit - start) + 1;
        takeCut(row, pos + row.outerCutOffset - 1);
        if (start >= end) return;
      }
    }
  };

  if (usePlaces && state.buckets.allRows) {
    // Every row with sites has a bucket, and the rows without places find
    // nothing: only the others are visited, in table order (buckets are given
    // in table order).
    for (unsigned pending = places.rows; pending != 0 && start < end;
         pending &= pending - 1) {
      takePlaces(state.rows[static_cast<size_t>(
          state.buckets.rowOfBucket[__builtin_ctz(pending)])]);
    }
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
        while (start < end) takeCut(row, row.outerCutOffset);
        continue;
      }
      if (usePlaces && row.bucket >= 0) {
        if ((places.rows >> row.bucket) & 1u) takePlaces(row);
        continue;
      }
      // Too short a window for the site: nothing to search.
      if (end - start < siteLength) continue;
      const size_t searchFloor =
          carriedEnd + 1 > siteLength ? carriedEnd + 1 - siteLength : 0;
      if constexpr (Search::kShortMasks) {
        const size_t from = std::max(start, searchFloor);
        if (end - from <= kShortSpan && siteLength >= 2 &&
            siteLength <= kShortSiteMax) {
          // A short stretch: the places of the row's site are marked once,
          // then taken in order, each cut leaving out the places before the
          // new start (the same sites as the search below finds).
          uint64_t bits[2];
          Search::shortMasks(base + from, end - from, row.pattern, bits);
          for (;;) {
            size_t at;
            if (bits[0] != 0) {
              at = static_cast<size_t>(__builtin_ctzll(bits[0]));
              bits[0] &= bits[0] - 1;
            } else if (bits[1] != 0) {
              at = 64 + static_cast<size_t>(__builtin_ctzll(bits[1]));
              bits[1] &= bits[1] - 1;
            } else {
              break;
            }
            const size_t hit = from + at;
            if (hit < start) continue;
            if (siteLength > 4 && !restMatches(base + hit, row.pattern)) {
              continue;
            }
            const int64_t pos = static_cast<int64_t>(hit - start) + 1;
            takeCut(row, pos + row.outerCutOffset - 1);
            if (start >= end) break;
          }
          continue;
        }
      }
      while (start < end) {
        const char* found = Search::find(base + std::max(start, searchFloor),
                                         base + end, row.pattern);
        if (found == nullptr) break;
        const size_t hit = static_cast<size_t>(found - base);
        // 1-based position in the window, and the cut, both 64-bit: equal to
        // the 32-bit results for windows below 2^31 bytes, and right beyond
        // them.
        const int64_t pos = static_cast<int64_t>(hit - start) + 1;
        takeCut(row, pos + row.outerCutOffset - 1);
      }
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
  state.lastCutRow = lastRow;
}

template <typename Observer>
void scanPlain(CutScanState& state, size_t lineLength, int64_t charactersRead,
               const Observer& observe) {
  scanWindowWith<PlainLevel>(state, lineLength, charactersRead, observe);
}

#if TORVAPEX_X86_SEARCH
template <typename Observer>
__attribute__((target("sse2"))) void scanSse2(CutScanState& state,
                                              size_t lineLength,
                                              int64_t charactersRead,
                                              const Observer& observe) {
  scanWindowWith<Sse2Level>(state, lineLength, charactersRead, observe);
}

template <typename Observer>
__attribute__((target("avx2"))) void scanAvx2(CutScanState& state,
                                              size_t lineLength,
                                              int64_t charactersRead,
                                              const Observer& observe) {
  scanWindowWith<Avx2Level>(state, lineLength, charactersRead, observe);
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
