// The shared pass over all rows (AVX2): for up to kBuckets rows with sites of
// up to kBucketSiteMax bytes at once, one pass over a stretch of the window
// marks the places where their sites may lie (each byte's low four bits
// against each site byte's), and the rows then take their sites from these
// places in table order, each from where the rows before it left the window,
// every place confirmed by a compare of the whole site.
//
// Preconditions (prepareBuckets, BucketTables): the rows with buckets have
// sites of 1 to kBucketSiteMax bytes, none with a byte of 128 or more; the
// kSentinelBytes after the window's end are 0x80 when a stretch is marked.
// Internal to the site search.

#ifndef TORVAPEX_DIGEST_SEARCH_ALL_ROWS_AVX2_H_
#define TORVAPEX_DIGEST_SEARCH_ALL_ROWS_AVX2_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/search/window_engine.h"

#if TORVAPEX_X86_SEARCH
namespace torvapex {

__attribute__((target("avx2"))) inline __m256i load32(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The shared pass's tables for sites of up to kSiteMax bytes, in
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
// site lies wholly inside it). Its branches on the places are mispredicted,
// and still cheaper than taking the cuts in fixed steps without them (0.753 s
// against 0.620 s for eight rows on the 80-column genome) or leaving out the
// places before the window's start by a branch instead of a mask.
template <size_t kWords, typename Places, typename Observer>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
takeMarkedCutsAvx2(CutScanState& state, unsigned pendingRows,
                   const Places& places, size_t marked, WindowScan& scan,
                   const Observer& observe) {
  const char* const base = state.storage.get();
  const size_t end = state.windowEnd;
  const BucketTables& tables = state.buckets;
  FragmentCounter& counter = *state.counter;
  const HeldDistribution distribution(*state.distribution, state.binDivision);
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

// The places of row bit `bucket`, one bit each, in bits[0, kWords) (place p
// in word p / 64), for places.blocks up to 2 * kWords: from the stored marks,
// 16 places a load, SSE2 so that it is inlined into the scan loop of every
// x86-64 build.
template <size_t kWords>
[[gnu::always_inline]] inline void storedPlaceBits(const WindowPlaces& places,
                                                   int bucket, uint64_t* bits) {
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

// markPlacesAvx2 for the tables' longest site. Not inlined: few windows take
// this way, and the row-by-row scan that calls it is kept small.
[[gnu::noinline]] __attribute__((target("avx2"))) inline void markPlaces(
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

// The cuts of a window from its stored places (takeMarkedCutsAvx2). Not
// inlined: the windows that take this way are few, and the row-by-row scan
// that calls it is kept small.
template <typename Observer>
[[gnu::noinline]] __attribute__((target("avx2"))) void takeStoredMarkedCuts(
    CutScanState& state, const WindowPlaces& places, size_t marked,
    WindowScan& scan, const Observer& observe) {
  if (places.blocks <= 4) {
    takeMarkedCutsAvx2<2>(state, places.rows, StoredPlaces{places}, marked,
                          scan, observe);
  } else {
    takeMarkedCutsAvx2<4>(state, places.rows, StoredPlaces{places}, marked,
                          scan, observe);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH

#endif  // TORVAPEX_DIGEST_SEARCH_ALL_ROWS_AVX2_H_
