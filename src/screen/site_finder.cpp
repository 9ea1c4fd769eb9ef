#include "screen/site_finder.h"

#include <algorithm>
#include <cstring>

#include "textio/search_level.h"

#if defined(__x86_64__) || defined(__i386__)
#define TORVAPEX_SCREEN_AVX2 1
#include <immintrin.h>
#else
#define TORVAPEX_SCREEN_AVX2 0
#endif

namespace torvapex {
namespace {

// Most (shift, byte) pairs: every shift with every byte value a site may hold.
constexpr size_t kMostPairs = kVectorPrefix * 256;

// Takes the place of pattern j at s when it lies in the bounds and its bytes
// after the compared prefix agree.
inline bool placeHolds(const PatternSearch& search, size_t j, const char* text,
                       size_t s, size_t limit, size_t minimumEnd,
                       size_t prefix) {
  const std::string& pattern = search.patterns[j];
  const size_t end = s + pattern.size();
  if (end > limit || end <= minimumEnd) return false;
  return pattern.size() <= prefix ||
         std::memcmp(text + s + prefix, pattern.data() + prefix,
                     pattern.size() - prefix) == 0;
}

void findPlain(const PatternSearch& search, const char* text, size_t from,
               size_t to, size_t limit, size_t minimumEnd,
               std::vector<std::vector<uint64_t>>& hits) {
  for (size_t s = from; s < to; ++s) {
    const auto& candidates =
        search.byFirstByte[static_cast<unsigned char>(text[s])];
    for (const uint16_t j : candidates) {
      if (placeHolds(search, j, text, s, limit, minimumEnd, 1)) {
        hits[j].push_back(s);
      }
    }
  }
}

#if TORVAPEX_SCREEN_AVX2
// 32 places a step: each (shift, byte) pair is compared once for all the
// patterns, then each pattern's mask is the AND of its pairs.
__attribute__((target("avx2"))) void findAvx2(
    const PatternSearch& search, const char* text, size_t from, size_t to,
    size_t limit, size_t minimumEnd, std::vector<std::vector<uint64_t>>& hits) {
  const size_t pairCount = search.pairByte.size();
  const size_t patternCount = search.patterns.size();
  alignas(32) __m256i equal[kMostPairs];
  for (size_t i = from; i < to; i += 32) {
    __m256i block[kVectorPrefix];
    for (size_t k = 0; k < kVectorPrefix; ++k) {
      block[k] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + k));
    }
    for (size_t q = 0; q < pairCount; ++q) {
      equal[q] = _mm256_cmpeq_epi8(
          block[search.pairShift[q]],
          _mm256_set1_epi8(static_cast<char>(search.pairByte[q])));
    }
    for (size_t j = 0; j < patternCount; ++j) {
      const uint16_t* pair = search.patternPairs.data() + search.pairsBegin[j];
      const uint16_t* pairEnd =
          search.patternPairs.data() + search.pairsBegin[j + 1];
      __m256i mask = equal[*pair];
      for (++pair; pair < pairEnd; ++pair) {
        mask = _mm256_and_si256(mask, equal[*pair]);
      }
      uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(mask));
      while (bits != 0) {
        const size_t s = i + static_cast<size_t>(__builtin_ctz(bits));
        bits &= bits - 1;
        if (s >= to) break;
        if (placeHolds(search, j, text, s, limit, minimumEnd, kVectorPrefix)) {
          hits[j].push_back(s);
        }
      }
    }
  }
}
#endif

}  // namespace

void preparePatternSearch(PatternSearch& search,
                          std::vector<std::string> patterns) {
  search.patterns = std::move(patterns);
  search.longest = 0;
  search.pairShift.clear();
  search.pairByte.clear();
  search.patternPairs.clear();
  search.pairsBegin.assign(1, 0);
  search.byFirstByte.assign(256, {});
  std::vector<int> pairOf(kMostPairs, -1);
  for (size_t j = 0; j < search.patterns.size(); ++j) {
    const std::string& pattern = search.patterns[j];
    search.longest = std::max(search.longest, pattern.size());
    search.byFirstByte[static_cast<unsigned char>(pattern[0])].push_back(
        static_cast<uint16_t>(j));
    for (size_t k = 0; k < pattern.size() && k < kVectorPrefix; ++k) {
      const unsigned char byte = static_cast<unsigned char>(pattern[k]);
      int& pair = pairOf[k * 256 + byte];
      if (pair < 0) {
        pair = static_cast<int>(search.pairByte.size());
        search.pairShift.push_back(static_cast<unsigned char>(k));
        search.pairByte.push_back(byte);
      }
      search.patternPairs.push_back(static_cast<uint16_t>(pair));
    }
    search.pairsBegin.push_back(
        static_cast<uint32_t>(search.patternPairs.size()));
  }
}

void findPatterns(const PatternSearch& search, const char* text, size_t from,
                  size_t to, size_t limit, size_t minimumEnd,
                  std::vector<std::vector<uint64_t>>& hits) {
  to = std::min(to, limit);
  if (from >= to || search.patterns.empty()) return;
#if TORVAPEX_SCREEN_AVX2
  if (!search.plain && searchLevel() >= SearchLevel::kAvx2) {
    findAvx2(search, text, from, to, limit, minimumEnd, hits);
    return;
  }
#endif
  findPlain(search, text, from, to, limit, minimumEnd, hits);
}

}  // namespace torvapex
