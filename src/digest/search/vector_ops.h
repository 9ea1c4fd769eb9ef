// The byte-vector operations that one search body uses at two widths (SSE2's
// 16 bytes, AVX2's 32), and the regions that compile such a body for a level.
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
#include <immintrin.h>
#else
#define TORVAPEX_X86_SEARCH 0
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
};

}  // namespace torvapex
#endif  // TORVAPEX_X86_SEARCH

#endif  // TORVAPEX_DIGEST_SEARCH_VECTOR_OPS_H_
