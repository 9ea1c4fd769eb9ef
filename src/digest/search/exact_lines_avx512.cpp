// The line search of the exact-lines strategy; its preconditions are listed
// in exact_lines_avx512.h.

#include "digest/search/exact_lines_avx512.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "digest/search/window_engine.h"
#include "digest/site_search.h"

namespace torvapex {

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

#if defined(__x86_64__)
namespace {

// GCC 12 takes the undefined vectors of its AVX-512 headers (the unused
// source of an operation without a mask) for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Every instruction set that the line's scan uses (EXACT_LINES_TARGET): the
// processor check of the level kAvx512 covers each of them.
#define TORVAPEX_EXACT_ROWS_TARGET                         \
  "avx2,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi," \
  "avx512vbmi2,avx512bitalg,avx512cd,gfni"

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

// scanExactLine for exact rows (BucketTables::exactRows) whose longest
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
// kPendingLineFragments cuts lie in it or the first one ends a fragment of
// kExactFirstFragmentLimit or more, the plan's window scan takes it instead.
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
  // The window's own scan, for a line that this one cannot take.
  const auto takeWindowInstead = [&](ScanPath reason) {
    countPath(state, reason);
    state.plan.scanWindow(state, lineLength, charactersRead);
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
    if ((other0 | other1) != 0) {
      return takeWindowInstead(ScanPath::kExactOtherByte);
    }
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
  if (count > kPendingLineFragments) {
    return takeWindowInstead(ScanPath::kExactManyCuts);
  }
  const int64_t consumedAtMarked = state.consumed +
                                   static_cast<int64_t>(marked) -
                                   static_cast<int64_t>(windowStart);
  FragmentCounter& counter = *state.counter;
  // The first cut's fragment starts after the previous cut: its length is
  // the cut's end plus this.
  const int64_t before = consumedAtMarked - counter.lastCut;
  if (before >= kExactFirstFragmentLimit) {
    return takeWindowInstead(ScanPath::kExactLongFragment);
  }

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
  uint32_t* const out = state.pending.packed + state.pending.count;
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
  state.pending.count += count;
  if (state.pending.count > kPendingFragments) {
    countPendingFragments(state.pending, *state.distribution,
                          state.binDivision);
  }
  countPath(state, ScanPath::kExactLine);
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

}  // namespace
#endif  // defined(__x86_64__)

bool exactLineQualifies(const CutScanState& state, size_t lineLength,
                        int& lastRow) {
  return state.plan.strategy == ScanStrategy::kExactLines && lineLength != 0 &&
         lineLength + state.buckets.siteMax <= kExactSpan + 1 &&
         previousCutRow(state, lastRow);
}

bool scanExactLine(CutScanState& state, std::string_view line,
                   int64_t charactersRead) {
#if defined(__x86_64__)
  int lastRow;
  if (!exactLineQualifies(state, line.size(), lastRow)) return false;
  ensureBinDivision(state);
  static constexpr auto kScans =
      exactLineScans(std::make_index_sequence<kBucketSiteMax>());
  kScans[state.buckets.siteMax - 1](state, line.data(), line.size(),
                                    charactersRead, lastRow);
  return true;
#else
  (void)state;
  (void)line;
  (void)charactersRead;
  return false;
#endif
}

}  // namespace torvapex
