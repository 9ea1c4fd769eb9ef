#include "digest/site_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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
// `kShortMasks`: the level also gives `shortMasks`, which marks in `low` and
// `high` (one bit per start position from `from`, 64 in each) where the site's
// first two and last two bytes are, for a stretch [from, from + length) of at
// most kShortSpan bytes and a site of 2 to kShortSiteMax bytes; places past the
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
  static void shortMasks(const char*, size_t, const SitePattern&, uint64_t&,
                         uint64_t&) {}
};

#if TORVAPEX_X86_SEARCH
// Leaves out of `low` and `high` (places 64 and on) the places from `fitting`
// on.
inline void keepFitting(uint64_t& low, uint64_t& high, size_t fitting) {
  low &= fitting >= 64 ? ~uint64_t{0} : (uint64_t{1} << fitting) - 1u;
  high &= fitting >= 128  ? ~uint64_t{0}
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
      uint64_t& low, uint64_t& high) {
    const size_t last = pattern.length - 1;
    const __m128i c0 = _mm_set1_epi8(pattern.site[0]);
    const __m128i c1 = _mm_set1_epi8(pattern.site[1]);
    const __m128i c2 = _mm_set1_epi8(pattern.site[last - 1]);
    const __m128i c3 = _mm_set1_epi8(pattern.site[last]);
    low = high = 0;
    // A fixed count of steps, so that each one's word is known when compiled
    // and the two words stay in registers.
#pragma GCC unroll 8
    for (size_t b = 0; b < kShortSpan / 16; ++b) {
      if (16 * b >= length) break;
      const char* at = from + 16 * b;
      const __m128i hits =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(load16(at), c0),
                                      _mm_cmpeq_epi8(load16(at + 1), c1)),
                        _mm_and_si128(_mm_cmpeq_epi8(load16(at + last - 1), c2),
                                      _mm_cmpeq_epi8(load16(at + last), c3)));
      const uint64_t mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (b < 4) {
        low |= mask << (16 * b);
      } else {
        high |= mask << (16 * (b - 4));
      }
    }
    keepFitting(low, high, length + 1 - pattern.length);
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
      uint64_t& low, uint64_t& high) {
    const size_t last = pattern.length - 1;
    const __m256i c0 = _mm256_set1_epi8(pattern.site[0]);
    const __m256i c1 = _mm256_set1_epi8(pattern.site[1]);
    const __m256i c2 = _mm256_set1_epi8(pattern.site[last - 1]);
    const __m256i c3 = _mm256_set1_epi8(pattern.site[last]);
    low = high = 0;
    // A fixed count of steps, so that each one's word is known when compiled
    // and the two words stay in registers.
#pragma GCC unroll 4
    for (size_t b = 0; b < kShortSpan / 32; ++b) {
      if (32 * b >= length) break;
      const char* at = from + 32 * b;
      const __m256i hits = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(load32(at), c0),
                           _mm256_cmpeq_epi8(load32(at + 1), c1)),
          _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + last - 1), c2),
                           _mm256_cmpeq_epi8(load32(at + last), c3)));
      const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(hits));
      if (b < 2) {
        low |= mask << (32 * b);
      } else {
        high |= mask << (32 * (b - 2));
      }
    }
    keepFitting(low, high, length + 1 - pattern.length);
  }
};
#endif

// The places of the all-rows search: byte p of `bits` holds the bits of the
// rows whose site may lie at place p (from the marked stretch's start; a
// candidate, see markPlacesAvx2); `rows` has the bits of the rows with any
// place.
struct WindowPlaces {
  alignas(32) unsigned char bits[kMarkedSpan];
  size_t blocks = 0;  // of 32 places
  unsigned rows = 0;
};

// Bytes after the window's end that scanWindow sets to 0x80 before the
// all-rows search: they cover every place of the last block of 32.
constexpr size_t kSentinelBytes = 32;
static_assert(kSentinelBytes + kBucketSiteMax - 1 <= kWindowSlack,
              "the marks read past the sentinel bytes into the slack");

#if TORVAPEX_X86_SEARCH

// The all-rows search's tables for sites of up to kSiteMax bytes, in
// registers; a shuffle by a text byte with the high bit set gives 0, which
// `shorter` makes up for the rows that take any byte.
template <size_t kSiteMax>
struct MarkTables {
  __m256i low[kSiteMax];
  __m256i shorter[kSiteMax];
};

template <size_t kSiteMax>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
loadMarkTables(const BucketTables& tables, MarkTables<kSiteMax>& marks) {
#pragma GCC unroll 8
  for (size_t j = 0; j < kSiteMax; ++j) {
    marks.low[j] = _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(tables.lowNibble[j]));
    marks.shorter[j] =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.shorter[j]));
  }
}

// The candidate places of the 32 places from `at`: byte p has the bits of the
// rows whose site may lie at place p. Reads 32 + kSiteMax - 1 bytes from `at`.
template <size_t kSiteMax>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i markBlock(
    const char* at, const MarkTables<kSiteMax>& marks) {
  // Every site has at least one byte: no row takes any byte at offset 0.
  __m256i rows = _mm256_shuffle_epi8(marks.low[0], load32(at));
#pragma GCC unroll 8
  for (size_t j = 1; j < kSiteMax; ++j) {
    rows = _mm256_and_si256(
        rows, _mm256_or_si256(_mm256_shuffle_epi8(marks.low[j], load32(at + j)),
                              marks.shorter[j]));
  }
  return rows;
}

// The row bits of any byte of `any`, in the low 8 bits.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline unsigned anyRows(
    __m256i any) {
  __m128i folded = _mm_or_si128(_mm256_castsi256_si128(any),
                                _mm256_extracti128_si256(any, 1));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 8));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 4));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 2));
  folded = _mm_or_si128(folded, _mm_srli_si128(folded, 1));
  return static_cast<unsigned>(_mm_cvtsi128_si32(folded)) & 0xFFu;
}

// The places of row bit `bucket` among the 32 of a block of marks, one bit
// each.
[[gnu::always_inline]] __attribute__((target("avx2"))) inline uint64_t
blockPlaces(__m256i rows, __m128i shift) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_sll_epi16(rows, shift)));
}

// Fills `places` with the candidate places of the `length` bytes from `text`
// (at most kMarkedSpan) for rows whose sites are at most kSiteMax
// (tables.siteMax) bytes long: the places where every byte of a row's site
// has the low four bits of the text byte there. The kSentinelBytes after the
// `length` bytes must be 0x80 (no site with a bucket has such a byte), so that
// no place is marked whose site runs past them. Reads up to 31 + kSiteMax - 1
// bytes past the `length` bytes.
template <size_t kSiteMax>
__attribute__((target("avx2"))) void markPlacesAvx2(const char* text,
                                                    size_t length,
                                                    const BucketTables& tables,
                                                    WindowPlaces& places) {
  MarkTables<kSiteMax> marks;
  loadMarkTables(tables, marks);
  const size_t blocks = (length + 31) / 32;
  __m256i any = _mm256_setzero_si256();
  for (size_t b = 0; b < blocks; ++b) {
    const __m256i rows = markBlock(text + 32 * b, marks);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(places.bits + 32 * b), rows);
    any = _mm256_or_si256(any, rows);
  }
  // Empty blocks after them, so that a row's places can be taken from whole
  // 64-bit words.
  const __m256i none = _mm256_setzero_si256();
  __m256i* const stored = reinterpret_cast<__m256i*>(places.bits);
#pragma GCC unroll 8
  for (size_t b = 1; b < kMarkedSpan / 32; ++b) {
    if (blocks <= b) _mm256_storeu_si256(stored + b, none);
  }
  places.rows = anyRows(any);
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

// The places of row bit `bucket` among the 16 from place 16 * c, one bit each.
// SSE2, so that it is inlined into the scan loop's code of every x86-64 build.
__attribute__((target("sse2"))) inline uint32_t rowPlacesSse2(
    const WindowPlaces& places, size_t c, int bucket) {
  const __m128i bits =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(places.bits + 16 * c));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_sll_epi16(bits, _mm_cvtsi32_si128(7 - bucket))));
}

#endif  // TORVAPEX_X86_SEARCH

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

// The high 64 bits of the 128-bit product of `a` (below 2^32) and `b`: one
// multiplication where the compiler has a 128-bit type, else from 32-bit
// halves, a * b = a * high * 2^32 + a * low, and neither sum below overflows.
inline uint64_t mulHigh(uint64_t a, uint64_t b) {
#ifdef __SIZEOF_INT128__
  __extension__ using Product = unsigned __int128;
  return static_cast<uint64_t>((static_cast<Product>(a) * b) >> 64);
#else
  const uint64_t low = b & 0xFFFFFFFFu;
  const uint64_t high = b >> 32;
  return (a * high + ((a * low) >> 32)) >> 32;
#endif
}

// length / binSize for a fragment length of at least 0, by the multiplier that
// prepareBinDivision made for binSize (0 for a bin size of 1) below 2^32.
inline int64_t binQuotient(int64_t length, uint64_t multiplier,
                           int64_t binSize) {
  return multiplier == 0 ? length
         : static_cast<uint64_t>(length) <= UINT32_MAX
             ? static_cast<int64_t>(
                   mulHigh(static_cast<uint64_t>(length), multiplier))
             : length / binSize;
}

// The distribution's tables and bin division held in locals, for the loops
// that count many fragments: add counts one as addCut counts it.
struct HeldDistribution {
  explicit HeldDistribution(const CutScanState& state)
      : counts(state.distribution->counts.data()),
        sums(state.distribution->lengthSums.data()),
        multiplier(state.binMultiplier),
        binSize(state.distribution->binSize),
        lastRegularBin(
            static_cast<uint64_t>(state.distribution->lastRegularBin)),
        overflowBin(static_cast<size_t>(state.distribution->overflowBin)) {}

  // A fragment of `length` (at least 1) in `category` (Same or Different).
  [[gnu::always_inline]] void add(int64_t length, size_t category) const {
    const int64_t quotient = binQuotient(length, multiplier, binSize);
    // Unsigned: a negative quotient is out of range as well.
    const size_t bin = static_cast<uint64_t>(quotient) <= lastRegularBin
                           ? static_cast<size_t>(quotient)
                           : overflowBin;
    int32_t& count = counts[bin][category];
    count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
    sums[bin][category] += length;
    sums[bin][All] += length;
  }

  std::array<int32_t, 2>* counts;
  std::array<int64_t, 3>* sums;
  uint64_t multiplier;
  int64_t binSize;
  uint64_t lastRegularBin;
  size_t overflowBin;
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
      binQuotient(length, state.binMultiplier, distribution.binSize);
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

#if TORVAPEX_X86_SEARCH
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
    switch (tables.siteMax) {
      case 1:
        return markPlacesAvx2<1>(text, length, tables, places);
      case 2:
        return markPlacesAvx2<2>(text, length, tables, places);
      case 3:
        return markPlacesAvx2<3>(text, length, tables, places);
      case 4:
        return markPlacesAvx2<4>(text, length, tables, places);
      case 5:
        return markPlacesAvx2<5>(text, length, tables, places);
      case 6:
        return markPlacesAvx2<6>(text, length, tables, places);
      case 7:
        return markPlacesAvx2<7>(text, length, tables, places);
      default:
        return markPlacesAvx2<kBucketSiteMax>(text, length, tables, places);
    }
  }
  // True when the whole site of a row with a bucket lies at a candidate place.
  static bool siteAt(const char* candidate, const SitePattern& pattern) {
    return restMatches(candidate, pattern);
  }
  // The marks and cuts of a window with a marked stretch of up to 4 blocks,
  // and the carried text after them: scanShortWindowAvx2.
  template <typename Observer>
  static void scanShortWindow(CutScanState& state, size_t marked, int lastRow,
                              size_t lineLength, int64_t charactersRead,
                              const Observer& observe);
  // The cuts of a window from its places: takeMarkedCutsAvx2.
  template <typename Observer>
  static void takeMarkedCuts(CutScanState& state, const WindowPlaces& places,
                             size_t marked, WindowScan& scan,
                             const Observer& observe);
  // The places of row bit `bucket`, one bit each, in bits[0, kWords) (place p
  // in word p / 64), for places.blocks up to 2 * kWords.
  template <size_t kWords>
  static void placeBits(const WindowPlaces& places, int bucket,
                        uint64_t* bits) {
#pragma GCC unroll 4
    for (size_t w = 0; w < kWords; ++w) {
      bits[w] =
          rowPlacesSse2(places, 4 * w, bucket) |
          rowPlacesSse2(places, 4 * w + 1, bucket) << 16 |
          static_cast<uint64_t>(rowPlacesSse2(places, 4 * w + 2, bucket) |
                                rowPlacesSse2(places, 4 * w + 3, bucket) << 16)
              << 32;
    }
  }
};

// True when the `length` bytes of a site whose first 8 bytes (zero padded) are
// `word` lie at `candidate`; `mask` has the bits of the site's bytes. Reads 8
// bytes from `candidate`.
inline bool siteWordAt(const char* candidate, uint64_t word, uint64_t mask) {
  uint64_t text;
  std::memcpy(&text, candidate, sizeof text);
  return ((text ^ word) & mask) == 0;
}

// Where takeMarkedCutsAvx2 gets each row's places: stored by markPlacesAvx2,
// or held in registers (up to 4 blocks).
struct StoredPlaces {
  const WindowPlaces& places;
  template <size_t kWords>
  [[gnu::always_inline]] __attribute__((target("avx2"))) void bitsOf(
      int bucket, uint64_t* bits) const {
#pragma GCC unroll 4
    for (size_t w = 0; w < kWords; ++w) {
      bits[w] = rowPlacesAvx2(places, 2 * w, bucket) |
                static_cast<uint64_t>(rowPlacesAvx2(places, 2 * w + 1, bucket))
                    << 32;
    }
  }
};

// kBlocks (3 or 4) blocks of marks.
template <size_t kBlocks>
struct HeldPlaces {
  static_assert(kBlocks == 3 || kBlocks == 4, "held in two words");
  __m256i rows[kBlocks];
  template <size_t kWords>
  [[gnu::always_inline]] __attribute__((target("avx2"))) void bitsOf(
      int bucket, uint64_t* bits) const {
    static_assert(kWords == 2, "up to four blocks of marks fill two words");
    const __m128i shift = _mm_cvtsi32_si128(7 - bucket);
    bits[0] = blockPlaces(rows[0], shift) | blockPlaces(rows[1], shift) << 32;
    bits[1] = blockPlaces(rows[2], shift);
    if constexpr (kBlocks == 4) bits[1] |= blockPlaces(rows[3], shift) << 32;
  }
};

// The cuts of a window whose rows with sites all have buckets, taken from the
// places of `pendingRows` (from `marked` on, fewer than 64 * kWords places in
// the window) in table order: each row takes its sites from where the rows
// before it left the window, each cut counted as addCut counts it and passed
// to `observe`. The counts are those of scanWindow's row-by-row loop; this
// loop keeps the window, the counter's previous cut and the distribution's
// tables in locals. Every place is confirmed by a compare of the whole site,
// so a row's places are taken from the window's start on: a place that ends
// inside the carried text can only be one that the low four bits gave (no
// site lies wholly inside it).
template <size_t kWords, typename Places, typename Observer>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
takeMarkedCutsAvx2(CutScanState& state, unsigned pendingRows,
                   const Places& places, size_t marked, WindowScan& scan,
                   const Observer& observe) {
  const char* const base = state.storage.get();
  const size_t end = state.windowEnd;
  const BucketTables& tables = state.buckets;
  FragmentCounter& counter = *state.counter;
  const HeldDistribution distribution(state);
  const size_t windowStart = scan.start;
  size_t start = windowStart;
  int lastRow = scan.lastRow;
  int64_t lastCut = counter.lastCut;
  const BucketTables::BucketRow* lastCutRow = nullptr;
  // Counts the fragment that ends where a cut by `row` leaves the window,
  // `cutEnd` (its site's place plus the outer offset, possibly past the
  // window's end): consumed takes the whole cut.
  const auto countCut = [&](const BucketTables::BucketRow& row, size_t cutEnd)
      __attribute__((always_inline)) {
    const int64_t cutPosition =
        scan.consumed + static_cast<int64_t>(cutEnd - windowStart);
    // Same after no cut (lastRow -1: bit 0) or after a row whose site makes
    // the fragment Same.
    distribution.add(
        cutPosition - lastCut,
        1u - static_cast<size_t>((row.sameAfterOrNone >> (lastRow + 1)) & 1u));
    lastCut = cutPosition;
    lastRow = row.row;
    lastCutRow = &row;
    // Folded away for scanWindow's observer, which does nothing.
    observe(cutPosition, *row.entry);
  };
  for (unsigned pending = pendingRows; pending != 0; pending &= pending - 1) {
    const int bucket = __builtin_ctz(pending);
    const BucketTables::BucketRow& row = tables.bucketRows[bucket];
    uint64_t bits[kWords];
    places.template bitsOf<kWords>(bucket, bits);
    keepFrom<kWords>(bits, std::max(start, marked) - marked);
    size_t place;
    while (firstPlace<kWords>(bits, place)) {
      const size_t hit = marked + place;
      if (!siteWordAt(base + hit, row.siteWord, row.siteMask)) {
        dropPlace<kWords>(bits, place);
        continue;
      }
      const size_t cutEnd = hit + static_cast<size_t>(row.outerCutOffset);
      countCut(row, cutEnd);
      if (cutEnd >= end) {
        // A cut past the window's end empties it.
        start = end;
        break;
      }
      start = cutEnd;
      keepFrom<kWords>(bits, start - marked);
    }
    if (start >= end) break;
  }
  if (lastCutRow == nullptr) return;
  counter.lastCut = lastCut;
  counter.lastCutSite = &lastCutRow->entry->site;
  scan = WindowScan{start, lastCut, lastRow};
}

// Not inlined: the windows that take this way are few, and the row-by-row
// scan that calls it is kept small.
template <typename Observer>
[[gnu::noinline]] __attribute__((target("avx2"))) void
Avx2Level::takeMarkedCuts(CutScanState& state, const WindowPlaces& places,
                          size_t marked, WindowScan& scan,
                          const Observer& observe) {
  if (places.blocks <= 4) {
    takeMarkedCutsAvx2<2>(state, places.rows, StoredPlaces{places}, marked,
                          scan, observe);
  } else {
    takeMarkedCutsAvx2<4>(state, places.rows, StoredPlaces{places}, marked,
                          scan, observe);
  }
}

// The marks and the cuts of a window whose marked stretch from `marked` to
// its end is up to kBlocks blocks long, the marks held in registers, then the
// carried text as scanWindowWith keeps it; `lastRow` is the row of the
// counter's previous cut (-1 for none).
template <size_t kSiteMax, size_t kBlocks, typename Observer>
__attribute__((target("avx2"))) void scanShortWindowAvx2(
    CutScanState& state, size_t marked, int lastRow, size_t lineLength,
    int64_t charactersRead, const Observer& observe) {
  const size_t end = state.windowEnd;
  const size_t length = end - marked;
  MarkTables<kSiteMax> marks;
  loadMarkTables(state.buckets, marks);
  const char* const text = state.storage.get() + marked;
  HeldPlaces<kBlocks> held;
  __m256i any = held.rows[0] = markBlock(text, marks);
#pragma GCC unroll 4
  for (size_t b = 1; b < kBlocks; ++b) {
    held.rows[b] = length > 32 * b ? markBlock(text + 32 * b, marks)
                                   : _mm256_setzero_si256();
    any = _mm256_or_si256(any, held.rows[b]);
  }
  WindowScan scan{state.windowStart, state.consumed, lastRow};
  // A window without any place (one in seven of the genome's 80-byte lines
  // with eight rows) leaves before the rows are folded out of the marks.
  if (!_mm256_testz_si256(any, any)) {
    takeMarkedCutsAvx2<2>(state, anyRows(any), held, marked, scan, observe);
  }
  endWindow(state, scan.start, scan.consumed, scan.lastRow, lineLength,
            charactersRead);
}

#if defined(__x86_64__)
// GCC 12 takes the undefined vectors of its AVX-512 headers (the unused
// source of an operation without a mask) for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define TORVAPEX_EXACT_ROWS_TARGET                         \
  "avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi," \
  "avx512vbmi2,avx512bitalg,avx512cd,gfni"

// True when the processor runs scanExactLineAvx512.
bool hasExactRowsLevel() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("avx512bitalg") &&
           __builtin_cpu_supports("avx512cd") &&
           __builtin_cpu_supports("gfni") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
  }();
  return has;
}

// Counts the pending cuts of `state` into its distribution.
[[gnu::noinline]] void countPendingCuts(CutScanState& state) {
  const HeldDistribution distribution(state);
  const uint32_t* const pending = state.pending;
  for (size_t i = 0, n = state.pendingCount; i < n; ++i) {
    distribution.add(pending[i] >> 1, pending[i] & 1u);
  }
  state.pendingCount = 0;
}

// The longest stretch that scanExactLineAvx512 marks.
constexpr size_t kExactSpan = 128;

alignas(64) constexpr unsigned char kPlaceIndex[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// The bytes of a line as read, in capitals.
[[gnu::always_inline]] __attribute__((
    target(TORVAPEX_EXACT_ROWS_TARGET))) inline __m512i
capitals64(__m512i bytes) {
  const __mmask64 small = _mm512_cmplt_epu8_mask(
      _mm512_sub_epi8(bytes, _mm512_set1_epi8('a')), _mm512_set1_epi8(26));
  return _mm512_mask_sub_epi8(bytes, small, bytes, _mm512_set1_epi8(32));
}

// scanSequenceLine for exact rows (BucketTables::exactRows) whose longest
// site has kSiteMax bytes, for a line of 1 to 128 - (kSiteMax - 1) bytes: the
// line is read from `source`, capitalised in registers and written into the
// window, and the stretch from the carried text's search floor to the line's
// end (at most 128 places) is marked from the registers, so that nothing
// waits for the bytes just written. Then without a branch on where the sites
// lie: each row's last place from a transpose of the marks, each row's start
// as the largest cut end of the rows before it, the cuts as the places that
// lie at or after their row's start, compressed into the pending cuts with
// their lengths and categories. Where a byte of the stretch may stand for
// another, a row without a cut has a cut end past its start, more than
// kPendingWindowCuts cuts lie in it or the first one ends a fragment of 2^30
// or more, scanWindow takes the window instead.
template <size_t kSiteMax>
__attribute__((target(TORVAPEX_EXACT_ROWS_TARGET))) void scanExactLineAvx512(
    CutScanState& state, const char* source, size_t lineLength,
    int64_t charactersRead, int lastRow) {
  // The 8 bytes before the window's end, where the previous line left them.
  const bool haveTail = state.tailEnd == state.windowEnd;
  uint64_t tail = state.tailBytes;
  char* const line = beginLine(state, lineLength);
  const __m512i beyond = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i line0 = capitals64(_mm512_mask_loadu_epi8(
      beyond, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(lineLength)),
      source));
  const __m512i line1 = capitals64(_mm512_mask_loadu_epi8(
      beyond,
      lineLength > 64
          ? _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(lineLength - 64))
          : 0,
      source + 64));
  _mm512_storeu_si512(line, line0);
  _mm512_storeu_si512(line + 64, line1);

  const size_t end = state.windowEnd;
  const size_t carriedEnd = end - lineLength;
  const size_t marked = searchFloor(carriedEnd, kSiteMax);
  const size_t carried = carriedEnd - marked;
  const size_t length = carried + lineLength;
  const size_t windowStart = state.windowStart;
  const uint64_t firstReach = windowStart > marked ? windowStart - marked : 0;
  if (!haveTail) {
    tail = 0;
    std::memcpy(reinterpret_cast<char*>(&tail) + (8 - carried),
                state.storage.get() + marked, carried);
  }
  // The stretch: the carried bytes, then the line.
  const __m512i index0 =
      _mm512_load_si512(reinterpret_cast<const void*>(kPlaceIndex));
  const __m512i fromLine = _mm512_add_epi8(
      index0, _mm512_set1_epi8(static_cast<char>(64 - carried)));
  const __m512i text0 = _mm512_permutex2var_epi8(
      _mm512_set1_epi64(static_cast<int64_t>(tail)),
      _mm512_mask_add_epi8(
          fromLine, _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(carried)),
          index0, _mm512_set1_epi8(static_cast<char>(8 - carried))),
      line0);
  const __m512i text1 = _mm512_permutex2var_epi8(line0, fromLine, line1);
  // The tail that the next line takes.
  if (length >= 8) {
    state.tailBytes = static_cast<uint64_t>(
        _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_permutex2var_epi8(
            text0,
            _mm512_add_epi8(index0,
                            _mm512_set1_epi8(static_cast<char>(length - 8))),
            text1))));
    state.tailEnd = end;
  }

  const BucketTables& tables = state.buckets;
  const __mmask64 inside0 =
      _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(length));
  const __mmask64 inside1 =
      length > 64 ? _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(length - 64))
                  : 0;
  const auto takeWindowInstead = [&] {
    scanWindow(state, lineLength, charactersRead);
  };
  {
    // Only the window's own bytes: what lies before its start is no place.
    const __mmask64 own =
        ~_bzhi_u64(~uint64_t{0}, static_cast<unsigned>(firstReach));
    const __m512i expect = _mm512_broadcast_i32x4(
        _mm_load_si128(reinterpret_cast<const __m128i*>(tables.siteByteOf)));
    const __m512i e0 = _mm512_shuffle_epi8(expect, text0);
    const __m512i e1 = _mm512_shuffle_epi8(expect, text1);
    const __mmask64 other0 = _mm512_mask_cmpneq_epi8_mask(
        _mm512_mask_test_epi8_mask(inside0 & own, e0, e0), text0, e0);
    const __mmask64 other1 = _mm512_mask_cmpneq_epi8_mask(
        _mm512_mask_test_epi8_mask(inside1, e1, e1), text1, e1);
    if ((other0 | other1) != 0) return takeWindowInstead();
  }
  const __m512i low0 = _mm512_broadcast_i64x4(
      _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.lowNibble[0])));
  __m512i m0 = _mm512_shuffle_epi8(low0, text0);
  __m512i m1 = _mm512_shuffle_epi8(low0, text1);
#pragma GCC unroll 8
  for (size_t j = 1; j < kSiteMax; ++j) {
    const __m512i low = _mm512_broadcast_i64x4(_mm256_load_si256(
        reinterpret_cast<const __m256i*>(tables.lowNibble[j])));
    const __m512i shorter = _mm512_broadcast_i64x4(
        _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.shorter[j])));
    const __m512i ahead =
        _mm512_add_epi8(index0, _mm512_set1_epi8(static_cast<char>(j)));
    m0 = _mm512_ternarylogic_epi32(
        m0,
        _mm512_shuffle_epi8(low, _mm512_permutex2var_epi8(text0, ahead, text1)),
        shorter, 0xE0);
    m1 = _mm512_ternarylogic_epi32(
        m1,
        _mm512_shuffle_epi8(low,
                            _mm512_permutex2var_epi8(text1, ahead, beyond)),
        shorter, 0xE0);
  }
  m0 = _mm512_maskz_mov_epi8(inside0, m0);
  m1 = _mm512_maskz_mov_epi8(inside1, m1);

  // Row r's places as bits of qword r: each qword of 8 places transposed as
  // an 8 by 8 bit matrix, then byte r of every qword gathered.
  const __m512i reverse = _mm512_set_epi64(
      0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F,
      0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
      0x08090A0B0C0D0E0F, 0x0001020304050607);
  const __m512i unit = _mm512_set1_epi64(0x8040201008040201);
  const __m512i gather = _mm512_set_epi64(
      0x3F372F271F170F07, 0x3E362E261E160E06, 0x3D352D251D150D05,
      0x3C342C241C140C04, 0x3B332B231B130B03, 0x3A322A221A120A02,
      0x3931292119110901, 0x3830282018100800);
  const __m512i rows0 = _mm512_permutexvar_epi8(
      gather,
      _mm512_gf2p8affine_epi64_epi8(unit, _mm512_shuffle_epi8(m0, reverse), 0));
  const __m512i rows1 = _mm512_permutexvar_epi8(
      gather,
      _mm512_gf2p8affine_epi64_epi8(unit, _mm512_shuffle_epi8(m1, reverse), 0));
  // Each row's last place (-1 for none).
  const __m512i lastPlace = _mm512_mask_blend_epi64(
      _mm512_test_epi64_mask(rows1, rows1),
      _mm512_sub_epi64(_mm512_set1_epi64(63), _mm512_lzcnt_epi64(rows0)),
      _mm512_sub_epi64(_mm512_set1_epi64(127), _mm512_lzcnt_epi64(rows1)));
  const __m512i offsets = _mm512_load_si512(tables.cutOffsets);
  // One byte a row: the last place plus 1 (0 for none), and the end of the
  // cut at it (0 for none).
  const __m128i lastPlus =
      _mm512_cvtepi64_epi8(_mm512_add_epi64(lastPlace, _mm512_set1_epi64(1)));
  const __m128i after = _mm_maskz_mov_epi8(
      _mm_test_epi8_mask(lastPlus, lastPlus),
      _mm512_cvtepi64_epi8(_mm512_add_epi64(lastPlace, offsets)));
  // Row r takes its places from the largest cut end of the rows before it
  // (or the window's start): the true start wherever no row without a cut
  // has a cut end past its start, which the test below makes sure of.
  const __m128i seed = _mm_set1_epi8(static_cast<char>(firstReach));
  __m128i upTo = _mm_max_epu8(after, _mm_bslli_si128(after, 1));
  upTo = _mm_max_epu8(upTo, _mm_bslli_si128(upTo, 2));
  upTo = _mm_max_epu8(upTo, _mm_bslli_si128(upTo, 4));
  __m128i rowStart = _mm_max_epu8(_mm_bslli_si128(upTo, 1), seed);
  unsigned taking = _mm_cmpgt_epu8_mask(lastPlus, rowStart) & 0xFFu;
  uint64_t reach =
      static_cast<uint64_t>(_mm_extract_epi8(_mm_max_epu8(upTo, seed), 7)) &
      0xFF;
  if ((_mm_cmpgt_epu8_mask(after, rowStart) & ~taking & 0xFFu) != 0) {
    // A row without a cut whose cut end lies past its start (one window in
    // 70 of a genome with eight rows): the starts row by row.
    const uint64_t lastBytes =
        static_cast<uint64_t>(_mm_cvtsi128_si64(lastPlus));
    const uint64_t afterBytes = static_cast<uint64_t>(_mm_cvtsi128_si64(after));
    uint64_t starts = 0;
    reach = firstReach;
    for (unsigned r = 0; r < kBuckets; ++r) {
      starts |= reach << (8 * r);
      if (((lastBytes >> (8 * r)) & 0xFF) > reach) {
        reach = (afterBytes >> (8 * r)) & 0xFF;
      }
    }
    rowStart = _mm_cvtsi64_si128(static_cast<int64_t>(starts));
    taking = _mm_cmpgt_epu8_mask(lastPlus, rowStart) & 0xFFu;
  }
  const __m512i rowStarts = _mm512_zextsi128_si512(rowStart);

  // The cuts: the places at or after their row's start, with the cut's end.
  const __m512i index1 = _mm512_add_epi8(index0, _mm512_set1_epi8(64));
  const __m512i rowOffsets =
      _mm512_zextsi128_si512(_mm512_cvtepi64_epi8(offsets));
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i row0 = _mm512_popcnt_epi8(_mm512_sub_epi8(m0, one));
  const __m512i row1 = _mm512_popcnt_epi8(_mm512_sub_epi8(m1, one));
  const __mmask64 cuts0 =
      _mm512_mask_cmpge_epu8_mask(_mm512_test_epi8_mask(m0, m0), index0,
                                  _mm512_permutexvar_epi8(row0, rowStarts));
  const __mmask64 cuts1 =
      _mm512_mask_cmpge_epu8_mask(_mm512_test_epi8_mask(m1, m1), index1,
                                  _mm512_permutexvar_epi8(row1, rowStarts));
  const unsigned count0 = static_cast<unsigned>(_mm_popcnt_u64(cuts0));
  const size_t count = count0 + static_cast<size_t>(_mm_popcnt_u64(cuts1));
  if (count > kPendingWindowCuts) return takeWindowInstead();
  const int64_t consumedAtMarked = state.consumed +
                                   static_cast<int64_t>(marked) -
                                   static_cast<int64_t>(windowStart);
  FragmentCounter& counter = *state.counter;
  // The first cut's fragment starts after the previous cut: its length is
  // the cut's end plus this.
  const int64_t before = consumedAtMarked - counter.lastCut;
  if (before >= (int64_t{1} << 30) - 256) return takeWindowInstead();

  const __m512i ends0 =
      _mm512_add_epi8(index0, _mm512_permutexvar_epi8(row0, rowOffsets));
  const __m512i ends1 =
      _mm512_add_epi8(index1, _mm512_permutexvar_epi8(row1, rowOffsets));
  // Block 1's cuts behind block 0's.
  const __mmask64 behind = ~uint64_t{0} << count0;
  const __m512i shifted =
      _mm512_sub_epi8(index0, _mm512_set1_epi8(static_cast<char>(count0)));
  const __m512i ends = _mm512_mask_permutexvar_epi8(
      _mm512_maskz_compress_epi8(cuts0, ends0), behind, shifted,
      _mm512_maskz_compress_epi8(cuts1, ends1));
  const __m512i rows = _mm512_mask_permutexvar_epi8(
      _mm512_maskz_compress_epi8(cuts0, row0), behind, shifted,
      _mm512_maskz_compress_epi8(cuts1, row1));
  const __m512i back = _mm512_sub_epi8(index0, one);
  // Each cut's fragment from the cut before it (the first from 0 here), and
  // the bucket of the cut before it.
  const __m512i lengths = _mm512_sub_epi8(
      ends, _mm512_maskz_permutexvar_epi8(~uint64_t{1}, back, ends));
  const int previousBucket =
      lastRow < 0 ? 0 : state.rows[static_cast<size_t>(lastRow)].bucket;
  const __m512i previousRows = _mm512_mask_permutexvar_epi8(
      _mm512_set1_epi8(static_cast<char>(previousBucket)), ~uint64_t{1}, back,
      rows);
  // Same after no cut: the first cut of a record.
  const __m512i categories = _mm512_maskz_permutexvar_epi8(
      lastRow < 0 ? ~uint64_t{1} : ~uint64_t{0},
      _mm512_or_si512(_mm512_slli_epi16(previousRows, 3), rows),
      _mm512_load_si512(tables.differentAfter));
  uint32_t* const out = state.pending + state.pendingCount;
  {
    __m512i fragment = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(lengths));
    fragment = _mm512_mask_add_epi32(
        fragment, 1, fragment, _mm512_set1_epi32(static_cast<int32_t>(before)));
    _mm512_storeu_si512(
        out, _mm512_or_si512(
                 _mm512_slli_epi32(fragment, 1),
                 _mm512_cvtepu8_epi32(_mm512_castsi512_si128(categories))));
  }
  if (count > 16) {
    _mm512_storeu_si512(
        out + 16,
        _mm512_or_si512(
            _mm512_slli_epi32(
                _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(lengths, 1)), 1),
            _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(categories, 1))));
  }
  state.pendingCount += count;
  if (state.pendingCount > kPendingCuts) countPendingCuts(state);
  if (count == 0) {
    endWindow(state, windowStart, state.consumed, lastRow, lineLength,
              charactersRead);
    return;
  }
  const BucketTables::BucketRow& last =
      tables.bucketRows[31 - __builtin_clz(taking)];
  const int64_t lastCut = consumedAtMarked + static_cast<int64_t>(reach);
  counter.lastCut = lastCut;
  counter.lastCutSite = &last.entry->site;
  endWindow(state, marked + reach, lastCut, last.row, lineLength,
            charactersRead);
}

template <size_t... kIndex>
constexpr auto exactLineScans(std::index_sequence<kIndex...>) {
  return std::array{&scanExactLineAvx512<kIndex + 1>...};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// scanShortWindowAvx2 of kBlocks blocks for every longest site of 1 to
// kBucketSiteMax bytes, entry n - 1 for n.
template <size_t kBlocks, typename Observer, size_t... kIndex>
constexpr auto shortWindowScans(std::index_sequence<kIndex...>) {
  return std::array{&scanShortWindowAvx2<kIndex + 1, kBlocks, Observer>...};
}

template <typename Observer>
void Avx2Level::scanShortWindow(CutScanState& state, size_t marked, int lastRow,
                                size_t lineLength, int64_t charactersRead,
                                const Observer& observe) {
  // Lines of up to 96 marked bytes (80-column lines and shorter) leave out
  // the fourth block.
  static constexpr std::array kScans = {
      shortWindowScans<3, Observer>(std::make_index_sequence<kBucketSiteMax>()),
      shortWindowScans<4, Observer>(
          std::make_index_sequence<kBucketSiteMax>())};
  const size_t siteMax =
      std::clamp<size_t>(state.buckets.siteMax, 1, kBucketSiteMax);
  kScans[state.windowEnd - marked > 3 * 32][siteMax - 1](
      state, marked, lastRow, lineLength, charactersRead, observe);
}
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

// For rows searched on their own (CutScanState::shortSiteMax): their longest
// site where every row with sites has one of 2 to kShortSiteMax bytes, else 0.
size_t longestShortSite(const std::vector<ScanRow>& rows) {
  size_t longest = 0;
  for (const ScanRow& row : rows) {
    if (!row.hasSites) continue;
    const size_t length = row.pattern.length;
    if (length < 2 || length > kShortSiteMax) return 0;
    longest = std::max(longest, length);
  }
  return longest;
}

// Sets tables.exactRows and the tables that go with it (see BucketTables).
void prepareExactRows(BucketTables& tables) {
  tables.exactRows = tables.allRows;
  for (int r = 0; r < tables.count; ++r) {
    const BucketTables::BucketRow& row = tables.bucketRows[r];
    const std::string& site = row.entry->site;
    const size_t length = site.size();
    tables.cutOffsets[r] = row.outerCutOffset;
    if (row.outerCutOffset < 1 ||
        row.outerCutOffset > static_cast<int64_t>(length)) {
      tables.exactRows = false;
    }
    for (size_t border = 1; border < length; ++border) {
      if (site.compare(0, border, site, length - border, border) == 0) {
        tables.exactRows = false;
      }
    }
    for (int other = 0; other < tables.count; ++other) {
      const std::string& otherSite = tables.bucketRows[other].entry->site;
      if (other != r && otherSite.compare(0, length, site) == 0) {
        tables.exactRows = false;
      }
    }
    for (const char c : site) {
      const auto byte = static_cast<unsigned char>(c);
      unsigned char& known = tables.siteByteOf[byte % 16];
      if (byte == 0 || (known != 0 && known != byte)) tables.exactRows = false;
      known = byte;
    }
    for (int previous = 0; previous < tables.count; ++previous) {
      const int previousRow = tables.bucketRows[previous].row;
      tables.differentAfter[8 * previous + r] =
          ((row.sameAfterOrNone >> (previousRow + 1)) & 1u) == 0 ? 1 : 0;
    }
  }
}

// Gives the first kBuckets rows with sites of 1 to kBucketSiteMax bytes a
// bucket and fills the tables for them.
void prepareBuckets(CutScanState& state) {
  state.shortSiteMax = 0;
  BucketTables& tables = state.buckets;
  tables = BucketTables();
  tables.allRows = true;
  for (ScanRow& row : state.rows) {
    row.bucket = -1;
    if (!row.hasSites) continue;
    const size_t length = row.pattern.length;
    // A site byte with the high bit set would never be found by the byte
    // shuffles of the shared pass.
    const bool plainBytes = std::none_of(
        row.pattern.site, row.pattern.site + length,
        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (tables.count == kBuckets || length == 0 || length > kBucketSiteMax ||
        !plainBytes) {
      tables.allRows = false;
      continue;
    }
    BucketTables::BucketRow& bucketRow = tables.bucketRows[tables.count];
    std::memcpy(&bucketRow.siteWord, row.pattern.head, sizeof(uint64_t));
    bucketRow.siteMask =
        length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1u;
    bucketRow.outerCutOffset = row.outerCutOffset;
    bucketRow.entry = row.entry;
    bucketRow.row = row.index;
    bucketRow.sameAfterOrNone = row.sameAfter << 1 | 1u;
    row.bucket = tables.count++;
    tables.siteMax = std::max(tables.siteMax, length);
  }
  if (tables.count < kFewestBucketRows) {
    // A few rows are searched faster on their own.
    for (ScanRow& row : state.rows) row.bucket = -1;
    tables = BucketTables();
    state.shortSiteMax = longestShortSite(state.rows);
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
          tables.lowNibble[j][half + byte % 16] |= bit;
        } else {
          for (int n = 0; n < 16; ++n) tables.lowNibble[j][half + n] |= bit;
          for (int n = 0; n < 16; ++n) tables.shorter[j][half + n] |= bit;
        }
      }
    }
  }
  prepareExactRows(tables);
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
  state.lastCutRow = -1;
  state.pendingCount = 0;
#if TORVAPEX_X86_SEARCH && defined(__x86_64__)
  state.exactLines = state.buckets.exactRows && hasExactRowsLevel();
#else
  state.exactLines = false;
#endif
  state.counter = &counter;
  state.distribution = &distribution;
  resetScan(state);
}

void finishScan(CutScanState& state) {
#if TORVAPEX_X86_SEARCH && defined(__x86_64__)
  if (state.pendingCount != 0) countPendingCuts(state);
#else
  (void)state;
#endif
}

void resetScan(CutScanState& state) {
  state.tailEnd = kNoTail;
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
  state.tailEnd = kNoTail;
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
// Static, so that scanWindow passes it on without a frame of its own.
constexpr NoObserver kNoObserver;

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
  LengthDistribution& distribution = *state.distribution;
  if (state.binDivisor != distribution.binSize) prepareBinDivision(state);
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

template <typename Observer>
[[gnu::noinline]] void scanPlain(CutScanState& state, size_t lineLength,
                                 int64_t charactersRead,
                                 const Observer& observe) {
  scanWindowWith<PlainLevel>(state, lineLength, charactersRead, observe);
}

#if TORVAPEX_X86_SEARCH
template <typename Observer>
[[gnu::noinline]] __attribute__((target("sse2"))) void scanSse2(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    const Observer& observe) {
  scanWindowWith<Sse2Level>(state, lineLength, charactersRead, observe);
}

// True for a window that the short scans below take: not empty, at most `span`
// bytes from the earliest search start for sites of up to `reach` bytes (in
// `earliest`) to its end, the bin division prepared, and the counter's
// previous cut by one of the rows or none (its row in `lastRow`).
inline bool shortWindow(const CutScanState& state, size_t reach, size_t span,
                        size_t& earliest, int& lastRow) {
  const size_t start = state.windowStart;
  const size_t end = state.windowEnd;
  earliest = std::max(start, searchFloor(start + state.carriedLength, reach));
  return start < end && end - earliest <= span &&
         state.binDivisor == state.distribution->binSize &&
         previousCutRow(state, lastRow);
}

// scanWindowWith for the most common window with rows that all have buckets:
// a marked stretch of up to 4 blocks, the bin division prepared and the
// counter's previous cut one of the rows' (or none). False, with nothing
// changed, for any other window.
template <typename Observer>
__attribute__((target("avx2"))) bool scanAllRowsAvx2(CutScanState& state,
                                                     size_t lineLength,
                                                     int64_t charactersRead,
                                                     const Observer& observe) {
  size_t marked;
  int lastRow;
  if (!shortWindow(state, state.buckets.siteMax, 4 * 32, marked, lastRow)) {
    return false;
  }
  const size_t end = state.windowEnd;
  // Bytes in no site with a bucket after the window's end: see markPlacesAvx2.
  std::memset(state.storage.get() + end, 0x80, kSentinelBytes);
  Avx2Level::scanShortWindow(state, marked, lastRow, lineLength, charactersRead,
                             observe);
  return true;
}

template <typename Observer>
[[gnu::noinline]] __attribute__((target("avx2"))) void scanAvx2(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    const Observer& observe) {
  scanWindowWith<Avx2Level>(state, lineLength, charactersRead, observe);
}

// scanWindowWith for the most common window of rows searched on their own: the
// rows with sites all have 2 to kShortSiteMax bytes (state.shortSiteMax the
// longest), the stretch from the earliest row's search floor to the window's
// end is at most kShortSpan bytes, the bin division is prepared and the
// counter's previous cut is one of the rows' (or none). The same cuts as the
// short stretches of scanWindowWith, in a function with fewer values to keep.
// False, with nothing changed, for any other window.
template <typename Observer>
__attribute__((target("avx2"))) bool scanShortRowsAvx2(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    const Observer& observe) {
  size_t earliest;
  int lastRow;
  if (!shortWindow(state, state.shortSiteMax, kShortSpan, earliest, lastRow)) {
    return false;
  }
  const size_t end = state.windowEnd;
  const size_t carriedEnd = state.windowStart + state.carriedLength;
  WindowScan scan{state.windowStart, state.consumed, lastRow};
  for (const ScanRow& row : state.rows) {
    if (!row.hasSites) continue;
    const size_t siteLength = row.pattern.length;
    if (end - scan.start < siteLength) continue;
    const size_t rowFloor = searchFloor(carriedEnd, siteLength);
    const size_t from = std::max(scan.start, rowFloor);
    takeShortSites<Avx2Search>(state, scan, row, from, observe);
    if (scan.start >= end) break;
  }
  endWindow(state, scan.start, scan.consumed, scan.lastRow, lineLength,
            charactersRead);
  return true;
}

// scanAvx2 for rows that all have buckets (kAllRows) or all have short sites:
// most windows take scanAllRowsAvx2 or scanShortRowsAvx2, kept apart from the
// general scan and its larger frame.
template <bool kAllRows, typename Observer>
[[gnu::noinline]] __attribute__((target("avx2"))) void scanShortAvx2(
    CutScanState& state, size_t lineLength, int64_t charactersRead,
    const Observer& observe) {
  const bool scanned =
      kAllRows ? scanAllRowsAvx2(state, lineLength, charactersRead, observe)
               : scanShortRowsAvx2(state, lineLength, charactersRead, observe);
  if (!scanned) scanAvx2(state, lineLength, charactersRead, observe);
}
#endif

// Every line passes here: each level's scan is a function of its own (none is
// inlined), so that this choice needs no frame and ends in a jump to it.
template <typename Observer>
void scanAtLevel(CutScanState& state, size_t lineLength, int64_t charactersRead,
                 const Observer& observe) {
  switch (searchLevel()) {
#if TORVAPEX_X86_SEARCH
    case SearchLevel::kAvx2:
      if (state.buckets.allRows) {
        scanShortAvx2<true>(state, lineLength, charactersRead, observe);
      } else if (state.shortSiteMax != 0) {
        scanShortAvx2<false>(state, lineLength, charactersRead, observe);
      } else {
        scanAvx2(state, lineLength, charactersRead, observe);
      }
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
  scanAtLevel(state, lineLength, charactersRead, kNoObserver);
}

void scanWindowObserved(CutScanState& state, size_t lineLength,
                        int64_t charactersRead, CutObserver observer,
                        void* context) {
  scanAtLevel(state, lineLength, charactersRead,
              ForwardingObserver{observer, context});
}

bool scanExactLine(CutScanState& state, std::string_view line,
                   int64_t charactersRead) {
#if TORVAPEX_X86_SEARCH && defined(__x86_64__)
  const BucketTables& tables = state.buckets;
  const size_t length = line.size();
  int lastRow;
  if (state.exactLines && searchLevel() == SearchLevel::kAvx2 && length != 0 &&
      length + tables.siteMax <= kExactSpan + 1 &&
      previousCutRow(state, lastRow)) {
    if (state.binDivisor != state.distribution->binSize) {
      prepareBinDivision(state);
    }
    static constexpr auto kScans =
        exactLineScans(std::make_index_sequence<kBucketSiteMax>());
    kScans[tables.siteMax - 1](state, line.data(), length, charactersRead,
                               lastRow);
    return true;
  }
#else
  (void)state;
  (void)line;
  (void)charactersRead;
#endif
  return false;
}

void scanLine(CutScanState& state, std::string_view line,
              int64_t charactersRead) {
  char* destination = beginLine(state, line.size());
  if (!line.empty()) std::memcpy(destination, line.data(), line.size());
  scanWindow(state, line.size(), charactersRead);
}

}  // namespace torvapex
