// The byte-vector operations that one search body uses at three widths and
// instruction sets (SSE2's 16 bytes, AVX2's 32, NEON's 16), and the regions
// that compile such a body for a level.
//
// A body that uses `Vec` is written once in a .inc file and included once per
// level, inside TORVAPEX_BEGIN_TARGET(level) ... TORVAPEX_END_TARGET and a
// namespace of its own with `using Vec = ...`, so that each copy is compiled
// for its level's instructions and inlines them (a template over Vec could
// not: GCC and clang take a function's instruction set from its declaration,
// not from the caller it is inlined into).

#ifndef TORVAPEX_DIGEST_SEARCH_VECTOR_OPS_H_
#define TORVAPEX_DIGEST_SEARCH_VECTOR_OPS_H_

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define TORVAPEX_X86_SEARCH 1
#define TORVAPEX_NEON_SEARCH 0
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
// NEON is part of every 64-bit ARM processor: its bodies need no target.
#define TORVAPEX_X86_SEARCH 0
#define TORVAPEX_NEON_SEARCH 1
#include <arm_neon.h>
#else
#define TORVAPEX_X86_SEARCH 0
#define TORVAPEX_NEON_SEARCH 0
#endif

#define TORVAPEX_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define TORVAPEX_BEGIN_TARGET(level)                                   \
  TORVAPEX_PRAGMA(clang attribute push(__attribute__((target(level))), \
                                       apply_to = function))
#define TORVAPEX_END_TARGET TORVAPEX_PRAGMA(clang attribute pop)
#else
#define TORVAPEX_BEGIN_TARGET(level) \
  TORVAPEX_PRAGMA(GCC push_options) TORVAPEX_PRAGMA(GCC target(level))
#define TORVAPEX_END_TARGET TORVAPEX_PRAGMA(GCC pop_options)
#endif

#if TORVAPEX_X86_SEARCH
namespace torvapex {

struct Sse2Vector {
  using Bytes = __m128i;
  static constexpr size_t kWidth = 16;
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Bytes
  load(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Bytes
  splat(char byte) {
    return _mm_set1_epi8(byte);
  }
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Bytes
  equal(Bytes a, Bytes b) {
    return _mm_cmpeq_epi8(a, b);
  }
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Bytes
  both(Bytes a, Bytes b) {
    return _mm_and_si128(a, b);
  }
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Bytes
  either(Bytes a, Bytes b) {
    return _mm_or_si128(a, b);
  }
  // Bit i set where byte i has its high bit set.
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline uint32_t
  highBits(Bytes bytes) {
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
  }
  // The places of a compare's result for the first-site search: its high
  // bits, place i the bit i.
  using Places = uint32_t;
  [[gnu::always_inline]] __attribute__((target("sse2"))) static inline Places
  places(Bytes bytes) {
    return highBits(bytes);
  }
  static int firstPlace(Places places) { return __builtin_ctz(places); }
  // The bits of the places before place `count` (below kWidth).
  static Places placesBefore(size_t count) {
    return (uint32_t{1} << count) - 1u;
  }
};

struct Avx2Vector {
  using Bytes = __m256i;
  static constexpr size_t kWidth = 32;
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Bytes
  load(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Bytes
  splat(char byte) {
    return _mm256_set1_epi8(byte);
  }
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Bytes
  equal(Bytes a, Bytes b) {
    return _mm256_cmpeq_epi8(a, b);
  }
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Bytes
  both(Bytes a, Bytes b) {
    return _mm256_and_si256(a, b);
  }
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Bytes
  either(Bytes a, Bytes b) {
    return _mm256_or_si256(a, b);
  }
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline uint32_t
  highBits(Bytes bytes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
  }
  using Places = uint32_t;
  [[gnu::always_inline]] __attribute__((target("avx2"))) static inline Places
  places(Bytes bytes) {
    return highBits(bytes);
  }
  static int firstPlace(Places places) { return __builtin_ctz(places); }
  static Places placesBefore(size_t count) {
    return (uint32_t{1} << count) - 1u;
  }
};

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH

#if TORVAPEX_NEON_SEARCH
namespace torvapex {

// NEON has no movemask. A compare's result (bytes of 0 or 0xFF) becomes a
// 64-bit word by narrowing each 16-bit lane by 4 bits (vshrn), a nibble a
// byte: one instruction and a move, which the first-site search's places
// use (the top bit of each nibble). Where one bit a byte is needed (the short
// masks), the bytes are weighted by their bit and summed in pairs.
[[gnu::always_inline]] inline uint64_t nibbleMask(uint8x16_t bytes) {
  return vget_lane_u64(
      vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(bytes), 4)), 0);
}

// Bit i of the result for lane i of a mask of 0 or 0xFF bytes, for each
// lane's weight 2^(i % 8).
[[gnu::always_inline]] inline uint8x16_t laneWeights() {
  constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                    1, 2, 4, 8, 16, 32, 64, 128};
  return vld1q_u8(kWeights);
}

// One bit a byte of the 64 bytes of four masks of 0 or 0xFF bytes: byte i of
// m[i / 16] gives bit i.
[[gnu::always_inline]] inline uint64_t bitsOf64(uint8x16_t m0, uint8x16_t m1,
                                                uint8x16_t m2, uint8x16_t m3) {
  const uint8x16_t weights = laneWeights();
  const uint8x16_t sum01 =
      vpaddq_u8(vandq_u8(m0, weights), vandq_u8(m1, weights));
  const uint8x16_t sum23 =
      vpaddq_u8(vandq_u8(m2, weights), vandq_u8(m3, weights));
  const uint8x16_t sum = vpaddq_u8(sum01, sum23);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sum, sum)), 0);
}

struct NeonVector {
  using Bytes = uint8x16_t;
  static constexpr size_t kWidth = 16;
  [[gnu::always_inline]] static inline Bytes load(const char* at) {
    return vld1q_u8(reinterpret_cast<const uint8_t*>(at));
  }
  [[gnu::always_inline]] static inline Bytes splat(char byte) {
    return vdupq_n_u8(static_cast<uint8_t>(byte));
  }
  [[gnu::always_inline]] static inline Bytes equal(Bytes a, Bytes b) {
    return vceqq_u8(a, b);
  }
  [[gnu::always_inline]] static inline Bytes both(Bytes a, Bytes b) {
    return vandq_u8(a, b);
  }
  [[gnu::always_inline]] static inline Bytes either(Bytes a, Bytes b) {
    return vorrq_u8(a, b);
  }
  // Bit i set where byte i is 0xFF, for a compare's result (bytes of 0 or
  // 0xFF only).
  [[gnu::always_inline]] static inline uint32_t highBits(Bytes bytes) {
    const uint8x16_t weighted = vandq_u8(bytes, laneWeights());
    uint8x16_t sum = vpaddq_u8(weighted, weighted);
    sum = vpaddq_u8(sum, sum);
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u16(vreinterpretq_u16_u8(sum), 0);
  }
  // Place i is bit 4 i + 3.
  using Places = uint64_t;
  [[gnu::always_inline]] static inline Places places(Bytes bytes) {
    return nibbleMask(bytes) & 0x8888888888888888u;
  }
  static int firstPlace(Places places) { return __builtin_ctzll(places) >> 2; }
  static Places placesBefore(size_t count) {
    return (uint64_t{1} << (4 * count)) - 1u;
  }
};

}  // namespace torvapex
#endif  // TORVAPEX_NEON_SEARCH

#endif  // TORVAPEX_DIGEST_SEARCH_VECTOR_OPS_H_
