// The line-end search at every level. The plain level works on 64-bit words;
// the vector levels share one body per search, written once over a small
// traits struct per vector width (Sse2Lanes, Avx2Lanes), and each level's
// entry point only compiles that body for its instruction set. The NEON level
// takes 64 bytes a step (NeonLanes): with no movemask, four compares' results
// are gathered into one 64-bit mask at once.

#include "textio/line_end_search.h"

#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#define TORVAPEX_X86_LINE_SEARCH 1
#include <immintrin.h>
#else
#define TORVAPEX_X86_LINE_SEARCH 0
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define TORVAPEX_NEON_LINE_SEARCH 1
#include <arm_neon.h>
#else
#define TORVAPEX_NEON_LINE_SEARCH 0
#endif

#include "textio/byte_scan_level.h"

namespace torvapex {
namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kEndMarker = 26;

bool isLineBreak(char c) {
  return c == kCarriageReturn || c == kLineFeed || c == kEndMarker;
}

// ---- Plain ----

// Eight bytes at a time up to the word that holds a line end, then byte by
// byte. (w - ones) & ~w & highs is non-zero exactly when a byte of w is 0,
// that is when w XOR a line-end byte's copies has one.
size_t findLineBreakPlain(const char* data, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  auto hasZeroByte = [](uint64_t word) {
    return ((word - kOnes) & ~word & kHighs) != 0;
  };
  size_t offset = 0;
  for (; offset + 8 <= size; offset += 8) {
    uint64_t word;
    std::memcpy(&word, data + offset, sizeof word);
    if (hasZeroByte(word ^ (kOnes * kCarriageReturn)) ||
        hasZeroByte(word ^ (kOnes * kLineFeed)) ||
        hasZeroByte(word ^ (kOnes * kEndMarker))) {
      break;
    }
  }
  for (; offset < size; ++offset) {
    if (isLineBreak(data[offset])) return offset;
  }
  return size;
}

// The plain level as a 64-byte "vector" for the splitter: eight words, in
// each of which a byte of x is 0 exactly where the high bit of
// ~(((x & lows) + lows) | x | lows) is set; the eight high bits are then
// gathered into one byte by a multiplication.
struct PlainLanes {
  static constexpr size_t kWidth = 64;
  static uint64_t lineBreaks(const char* at) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
    const auto zeroBytes = [](uint64_t x) {
      return ~(((x & kLows) + kLows) | x | kLows);
    };
    uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) {
      uint64_t word;
      std::memcpy(&word, at + 8 * i, sizeof word);
      // Byte j of the eight in bits 8 j to 8 j + 7.
      if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
      }
      const uint64_t found = zeroBytes(word ^ (kOnes * kCarriageReturn)) |
                             zeroBytes(word ^ (kOnes * kLineFeed)) |
                             zeroBytes(word ^ (kOnes * kEndMarker));
      bits |= (((found >> 7) * 0x0102040810204080u) >> 56) << (8 * i);
    }
    return bits;
  }
};

// ---- Vectors ----

// A vector width: kWidth bytes, and lineBreaks, the mask of the line-end bytes
// among the kWidth at `at` (bit i for byte i). Only the level's entry points
// below may call it, since only they are compiled for its instruction set.
#if TORVAPEX_X86_LINE_SEARCH
struct Sse2Lanes {
  static constexpr size_t kWidth = 16;
  __attribute__((target("sse2"))) static uint32_t lineBreaks(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(kCarriageReturn)),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kLineFeed))),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndMarker)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
  }
};

struct Avx2Lanes {
  static constexpr size_t kWidth = 32;
  __attribute__((target("avx2"))) static uint32_t lineBreaks(const char* at) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i hits = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kCarriageReturn)),
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kLineFeed))),
        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kEndMarker)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
  }
};
#endif  // TORVAPEX_X86_LINE_SEARCH

#if TORVAPEX_NEON_LINE_SEARCH
// 64 bytes a step: lineBreaks gives one bit a byte, lineBreakAny only whether
// there is one (the cheap test of lineEndOffset's loop).
struct NeonLanes {
  static constexpr size_t kWidth = 64;
  static uint8x16_t breaks16(const char* at) {
    const uint8x16_t bytes = vld1q_u8(reinterpret_cast<const uint8_t*>(at));
    return vorrq_u8(vorrq_u8(vceqq_u8(bytes, vdupq_n_u8(kCarriageReturn)),
                             vceqq_u8(bytes, vdupq_n_u8(kLineFeed))),
                    vceqq_u8(bytes, vdupq_n_u8(kEndMarker)));
  }
  static uint64_t lineBreaks(const char* at) {
    constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                      1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weights = vld1q_u8(kWeights);
    const uint8x16_t sum01 = vpaddq_u8(vandq_u8(breaks16(at), weights),
                                       vandq_u8(breaks16(at + 16), weights));
    const uint8x16_t sum23 = vpaddq_u8(vandq_u8(breaks16(at + 32), weights),
                                       vandq_u8(breaks16(at + 48), weights));
    const uint8x16_t sum = vpaddq_u8(sum01, sum23);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
  }
  static bool lineBreakAny(const char* at) {
    const uint8x16_t any =
        vorrq_u8(vorrq_u8(breaks16(at), breaks16(at + 16)),
                 vorrq_u8(breaks16(at + 32), breaks16(at + 48)));
    return vmaxvq_u8(any) != 0;
  }
};

// lineEndOffset at the NEON level: 64 bytes a step, tested for any line end
// first; the step that has one (or holds the end of the bytes) is made into
// a mask, the bytes past `size` masked off.
size_t findLineBreakNeon(const char* data, size_t size) {
  size_t offset = 0;
  for (; offset + 64 <= size; offset += 64) {
    if (NeonLanes::lineBreakAny(data + offset)) {
      return offset + static_cast<size_t>(std::countr_zero(
                          NeonLanes::lineBreaks(data + offset)));
    }
  }
  if (offset == size) return size;
  uint64_t mask = NeonLanes::lineBreaks(data + offset);
  mask &= (uint64_t{1} << (size - offset)) - 1u;
  if (mask != 0) return offset + static_cast<size_t>(std::countr_zero(mask));
  return size;
}
#endif  // TORVAPEX_NEON_LINE_SEARCH

// lineEndOffset with vectors: two at a time up to the pair that holds a line
// end, then one at a time, the bytes past `size` masked off.
template <typename Lanes>
[[gnu::always_inline]] inline size_t findLineBreakVector(const char* data,
                                                         size_t size) {
  constexpr size_t kWidth = Lanes::kWidth;
  // The mask of two vectors: 32 bits for 16-byte vectors, 64 for 32-byte.
  using PairMask = std::conditional_t<(2 * kWidth <= 32), uint32_t, uint64_t>;
  size_t offset = 0;
  for (; offset + 2 * kWidth <= size; offset += 2 * kWidth) {
    const PairMask mask =
        static_cast<PairMask>(Lanes::lineBreaks(data + offset)) |
        (static_cast<PairMask>(Lanes::lineBreaks(data + offset + kWidth))
         << kWidth);
    if (mask != 0) return offset + static_cast<size_t>(std::countr_zero(mask));
  }
  for (; offset < size; offset += kWidth) {
    uint32_t mask = Lanes::lineBreaks(data + offset);
    // The bytes past `size` are loaded but never reported.
    if (size - offset < kWidth) mask &= (uint32_t{1} << (size - offset)) - 1u;
    if (mask != 0) return offset + static_cast<size_t>(std::countr_zero(mask));
  }
  return size;
}

// The mask of the line-end bytes among the 64 at `at`.
template <typename Lanes>
[[gnu::always_inline]] inline uint64_t lineBreaks64(const char* at) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 64; i += Lanes::kWidth) {
    bits |= static_cast<uint64_t>(Lanes::lineBreaks(at + i)) << i;
  }
  return bits;
}

// ---- The splitter ----

// A line of more than this many bytes may end the split (the line-end search
// of the file's reads takes it).
constexpr size_t kBufferedLineMax = 4096;
// The blocks come from the reader thread, whose core wrote them; asking for
// the bytes this far ahead of the line-end scan took 2 to 8 % off the run on
// 80-column lines (measured with 2, 4 and 8 KiB; the prefetch may point past
// the data, which never faults).
constexpr size_t kPrefetchDistance = 4096;

// splitBufferedLines with the line ends of 64 bytes at a time, at any level.
template <typename Lanes>
[[gnu::always_inline]] inline size_t splitLines(const char* data, size_t begin,
                                                size_t end,
                                                BufferedLines& lines) {
  size_t lineStart = begin;
  if (begin >= end) return 0;
  // The line ends of the 64 bytes from `block`, one block after the other;
  // those before lineStart are cleared as the lines are taken.
  size_t block = begin;
  uint64_t bits = lineBreaks64<Lanes>(data + block);
  size_t count = 0;
  while (count < kMaxBufferedLines) {
    while (bits == 0) {
      block += 64;
      if (block >= end || block - lineStart > kBufferedLineMax) return count;
      bits = lineBreaks64<Lanes>(data + block);
      __builtin_prefetch(data + block + kPrefetchDistance);
    }
    const size_t stop = block + static_cast<size_t>(std::countr_zero(bits));
    // Bytes loaded past the data are not line ends.
    if (stop >= end || data[stop] == kEndMarker) break;
    const char partner =
        data[stop] == kCarriageReturn ? kLineFeed : kCarriageReturn;
    size_t next = stop + 1;
    if (next < end && data[next] == partner) ++next;
    // The byte after the line end must be there, and not the end marker.
    if (next >= end || data[next] == kEndMarker) break;
    lines.lines[count] = std::string_view(data + lineStart, stop - lineStart);
    lines.taken[count] = static_cast<uint32_t>(next - lineStart);
    ++count;
    lineStart = next;
    if (next - block >= 64) {
      block += 64;  // the line end or its partner was the block's last byte
      bits = lineBreaks64<Lanes>(data + block);
      __builtin_prefetch(data + block + kPrefetchDistance);
    }
    bits &= ~uint64_t{0} << (next - block);
  }
  return count;
}

// ---- Each level's entry points ----

#if TORVAPEX_X86_LINE_SEARCH
__attribute__((target("sse2"))) size_t findLineBreakSse2(const char* data,
                                                         size_t size) {
  return findLineBreakVector<Sse2Lanes>(data, size);
}

__attribute__((target("avx2"))) size_t findLineBreakAvx2(const char* data,
                                                         size_t size) {
  return findLineBreakVector<Avx2Lanes>(data, size);
}

__attribute__((target("sse2"))) size_t splitLinesSse2(const char* data,
                                                      size_t begin, size_t end,
                                                      BufferedLines& lines) {
  return splitLines<Sse2Lanes>(data, begin, end, lines);
}

__attribute__((target("avx2"))) size_t splitLinesAvx2(const char* data,
                                                      size_t begin, size_t end,
                                                      BufferedLines& lines) {
  return splitLines<Avx2Lanes>(data, begin, end, lines);
}
#endif  // TORVAPEX_X86_LINE_SEARCH

}  // namespace

size_t lineEndOffset(const char* data, size_t size) {
  switch (byteScanLevel()) {
#if TORVAPEX_X86_LINE_SEARCH
    case ByteScanLevel::kAvx2:
      return findLineBreakAvx2(data, size);
    case ByteScanLevel::kSse2:
      return findLineBreakSse2(data, size);
#endif
#if TORVAPEX_NEON_LINE_SEARCH
    case ByteScanLevel::kNeon:
      return findLineBreakNeon(data, size);
#endif
    default:
      return findLineBreakPlain(data, size);
  }
}

size_t splitBufferedLines(const char* data, size_t begin, size_t end,
                          BufferedLines& lines) {
  switch (byteScanLevel()) {
#if TORVAPEX_X86_LINE_SEARCH
    case ByteScanLevel::kAvx2:
      lines.count = splitLinesAvx2(data, begin, end, lines);
      break;
    case ByteScanLevel::kSse2:
      lines.count = splitLinesSse2(data, begin, end, lines);
      break;
#endif
#if TORVAPEX_NEON_LINE_SEARCH
    case ByteScanLevel::kNeon:
      lines.count = splitLines<NeonLanes>(data, begin, end, lines);
      break;
#endif
    default:
      lines.count = splitLines<PlainLanes>(data, begin, end, lines);
      break;
  }
  return lines.count;
}

}  // namespace torvapex
