// The shared pass over all rows at the NEON level: the marks of all_rows_avx2.h
// made 16 bytes a vector, a block of 32 places being two vectors, so that the
// stored places, the held blocks and the order of the cuts are those of the
// AVX2 level. vqtbl1q_u8 is the nibble shuffle: a byte of 16 or more gives 0,
// so each text byte is first cut to its low four bits and its high bit (0x8F),
// which leaves every byte of 128 or more out of every site, as at AVX2.
//
// Preconditions (prepareBuckets, BucketTables): those of all_rows_avx2.h.
// Internal to the site search.

#ifndef TORVAPEX_DIGEST_SEARCH_ALL_ROWS_NEON_H_
#define TORVAPEX_DIGEST_SEARCH_ALL_ROWS_NEON_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/search/window_engine.h"

#if TORVAPEX_NEON_SEARCH
namespace torvapex {

// 32 places of marks: byte p of `low` (p < 16) or of `high` (p - 16).
struct NeonBlock {
  uint8x16_t low;
  uint8x16_t high;
};

// The shared pass's tables for sites of up to kSiteMax bytes, in registers
// (the first 16 bytes of each 32-byte table: its two halves are the same).
template <size_t kSiteMax>
struct NeonMarkTables {
  uint8x16_t low[kSiteMax];
  uint8x16_t shorter[kSiteMax];
};

template <size_t kSiteMax>
[[gnu::always_inline]] inline void loadNeonMarkTables(
    const BucketTables& tables, NeonMarkTables<kSiteMax>& marks) {
#pragma GCC unroll 8
  for (size_t j = 0; j < kSiteMax; ++j) {
    marks.low[j] = vld1q_u8(tables.lowNibble[j]);
    marks.shorter[j] = vld1q_u8(tables.shorter[j]);
  }
}

// The table index of each of the 16 bytes at `at`: the low four bits, and the
// high bit, which puts a byte of 128 or more out of the table's reach.
[[gnu::always_inline]] inline uint8x16_t nibbleIndex(const char* at) {
  return vandq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(at)),
                  vdupq_n_u8(0x8F));
}

// The candidate places of the 16 places from `at` (markBlock's byte per
// place). Reads 16 + kSiteMax - 1 bytes from `at`.
template <size_t kSiteMax>
[[gnu::always_inline]] inline uint8x16_t markVector(
    const char* at, const NeonMarkTables<kSiteMax>& marks) {
  uint8x16_t rows = vqtbl1q_u8(marks.low[0], nibbleIndex(at));
#pragma GCC unroll 8
  for (size_t j = 1; j < kSiteMax; ++j) {
    rows =
        vandq_u8(rows, vorrq_u8(vqtbl1q_u8(marks.low[j], nibbleIndex(at + j)),
                                marks.shorter[j]));
  }
  return rows;
}

// The 32 places from `at`. Reads 32 + kSiteMax - 1 bytes from `at`.
template <size_t kSiteMax>
[[gnu::always_inline]] inline NeonBlock markBlockNeon(
    const char* at, const NeonMarkTables<kSiteMax>& marks) {
  return NeonBlock{markVector(at, marks), markVector(at + 16, marks)};
}

// The row bits of any byte of `any`, in the low 8 bits.
[[gnu::always_inline]] inline unsigned anyRowsNeon(uint8x16_t any) {
  const uint64x2_t halves = vreinterpretq_u64_u8(any);
  uint64_t folded = vgetq_lane_u64(halves, 0) | vgetq_lane_u64(halves, 1);
  folded |= folded >> 32;
  folded |= folded >> 16;
  folded |= folded >> 8;
  return static_cast<unsigned>(folded) & 0xFFu;
}

// The places of row bit `bucket` among the 64 of four vectors of marks, one
// bit each.
[[gnu::always_inline]] inline uint64_t bucketPlaces64(uint8x16_t m0,
                                                      uint8x16_t m1,
                                                      uint8x16_t m2,
                                                      uint8x16_t m3,
                                                      uint8x16_t bit) {
  return bitsOf64(vtstq_u8(m0, bit), vtstq_u8(m1, bit), vtstq_u8(m2, bit),
                  vtstq_u8(m3, bit));
}

// markPlacesAvx2 at the NEON level: fills `places` with the candidate places
// of the `length` bytes from `text` (at most kMarkedSpan), under the same
// conditions. Reads up to 31 + kSiteMax - 1 bytes past the `length` bytes.
template <size_t kSiteMax>
void markPlacesNeon(const char* text, size_t length, const BucketTables& tables,
                    WindowPlaces& places) {
  NeonMarkTables<kSiteMax> marks;
  loadNeonMarkTables(tables, marks);
  const size_t blocks = (length + 31) / 32;
  uint8x16_t any = vdupq_n_u8(0);
  for (size_t b = 0; b < blocks; ++b) {
    const NeonBlock rows = markBlockNeon(text + 32 * b, marks);
    vst1q_u8(places.bits + 32 * b, rows.low);
    vst1q_u8(places.bits + 32 * b + 16, rows.high);
    any = vorrq_u8(any, vorrq_u8(rows.low, rows.high));
  }
  // Empty blocks after them, so that a row's places can be taken from whole
  // 64-bit words.
  const uint8x16_t none = vdupq_n_u8(0);
#pragma GCC unroll 8
  for (size_t b = 1; b < kMarkedSpan / 32; ++b) {
    if (blocks <= b) {
      vst1q_u8(places.bits + 32 * b, none);
      vst1q_u8(places.bits + 32 * b + 16, none);
    }
  }
  places.rows = anyRowsNeon(any);
  places.blocks = blocks;
}

// The places of row bit `bucket`, one bit each, in bits[0, kWords) (place p
// in word p / 64), for places.blocks up to 2 * kWords, from the stored marks.
template <size_t kWords>
[[gnu::always_inline]] inline void storedPlaceBitsNeon(
    const WindowPlaces& places, int bucket, uint64_t* bits) {
  const uint8x16_t bit = vdupq_n_u8(static_cast<uint8_t>(1u << bucket));
  const uint8_t* const stored = places.bits;
#pragma GCC unroll 4
  for (size_t w = 0; w < kWords; ++w) {
    bits[w] = bucketPlaces64(
        vld1q_u8(stored + 64 * w), vld1q_u8(stored + 64 * w + 16),
        vld1q_u8(stored + 64 * w + 32), vld1q_u8(stored + 64 * w + 48), bit);
  }
}

// Where takeMarkedCutsNeon gets each row's places: stored by markPlacesNeon,
// or held in registers (up to 4 blocks).
struct StoredPlacesNeon {
  const WindowPlaces& places;
  template <size_t kWords>
  [[gnu::always_inline]] void bitsOf(int bucket, uint64_t* bits) const {
    storedPlaceBitsNeon<kWords>(places, bucket, bits);
  }
};

// kBlocks (3 or 4) blocks of marks.
template <size_t kBlocks>
struct HeldPlacesNeon {
  static_assert(kBlocks == 3 || kBlocks == 4, "held in two words");
  NeonBlock rows[kBlocks];
  template <size_t kWords>
  [[gnu::always_inline]] void bitsOf(int bucket, uint64_t* bits) const {
    static_assert(kWords == 2, "up to four blocks of marks fill two words");
    const uint8x16_t bit = vdupq_n_u8(static_cast<uint8_t>(1u << bucket));
    bits[0] = bucketPlaces64(rows[0].low, rows[0].high, rows[1].low,
                             rows[1].high, bit);
    if constexpr (kBlocks == 4) {
      bits[1] = bucketPlaces64(rows[2].low, rows[2].high, rows[3].low,
                               rows[3].high, bit);
    } else {
      const uint8x16_t none = vdupq_n_u8(0);
      bits[1] = bucketPlaces64(rows[2].low, rows[2].high, none, none, bit);
    }
  }
};

// takeMarkedCutsAvx2 at the NEON level: the cuts of a window whose rows with
// sites all have buckets, taken from the places of `pendingRows` (from
// `marked` on, fewer than 64 * kWords places in the window) in table order,
// with the same counts, every place confirmed by a compare of the whole site.
template <size_t kWords, typename Places, typename Observer>
[[gnu::always_inline]] inline void takeMarkedCutsNeon(
    CutScanState& state, unsigned pendingRows, const Places& places,
    size_t marked, WindowScan& scan, const Observer& observe) {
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
  const auto countCut = [&](const BucketTables::BucketRow& row, size_t cutEnd)
      __attribute__((always_inline)) {
    const int64_t cutPosition =
        scan.consumed + static_cast<int64_t>(cutEnd - windowStart);
    distribution.add(
        cutPosition - lastCut,
        1u - static_cast<size_t>((row.sameAfterOrNone >> (lastRow + 1)) & 1u));
    lastCut = cutPosition;
    lastRow = row.row;
    lastCutRow = &row;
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
        start = end;  // a cut past the window's end empties it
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

// markPlacesNeon for the tables' longest site.
inline void markPlacesNeonFor(const char* text, size_t length,
                              const BucketTables& tables,
                              WindowPlaces& places) {
  switch (tables.siteMax) {
    case 1:
      return markPlacesNeon<1>(text, length, tables, places);
    case 2:
      return markPlacesNeon<2>(text, length, tables, places);
    case 3:
      return markPlacesNeon<3>(text, length, tables, places);
    case 4:
      return markPlacesNeon<4>(text, length, tables, places);
    case 5:
      return markPlacesNeon<5>(text, length, tables, places);
    case 6:
      return markPlacesNeon<6>(text, length, tables, places);
    case 7:
      return markPlacesNeon<7>(text, length, tables, places);
    default:
      return markPlacesNeon<kBucketSiteMax>(text, length, tables, places);
  }
}

// The cuts of a window from its stored places (takeMarkedCutsNeon). Not
// inlined, as at AVX2.
template <typename Observer>
[[gnu::noinline]] void takeStoredMarkedCutsNeon(CutScanState& state,
                                                const WindowPlaces& places,
                                                size_t marked, WindowScan& scan,
                                                const Observer& observe) {
  if (places.blocks <= 4) {
    takeMarkedCutsNeon<2>(state, places.rows, StoredPlacesNeon{places}, marked,
                          scan, observe);
  } else {
    takeMarkedCutsNeon<4>(state, places.rows, StoredPlacesNeon{places}, marked,
                          scan, observe);
  }
}

}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH

#endif  // TORVAPEX_DIGEST_SEARCH_ALL_ROWS_NEON_H_
