/*
 * Searches a stretch of text for many byte patterns at once and appends each pattern's start
 * offsets to its own list. preparePatternSearch must run first: it builds both a bucket list by
 * first byte and a numbered set of distinct (shift, byte) pairs. findPatterns then clips the range
 * and picks the vector or the plain scan. Both scans only propose places, and placeHolds settles
 * the bounds and the bytes not yet compared, so the two give the same hits.
 */
#include "screen/site_finder.h"

#include <algorithm>
#include <cstring>

#include "digest/search/search_level.h"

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
  // With 6 bytes, limit 100 and minimumEnd 50, s = 94 ends at 100 and passes, 95 does not; s = 44
  // ends at 50 and is dropped, 45 passes.
  if (end > limit || end <= minimumEnd) return false;
  // The size test comes first because the subtraction below would wrap for a pattern shorter than
  // the prefix.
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
    // The bucket already proves the first byte, hence the prefix of 1.
    for (const uint16_t j : candidates) {
      if (placeHolds(search, j, text, s, limit, minimumEnd, 1)) {
        hits[j].push_back(s);
      }
    }
  }
}

#if TORVAPEX_SCREEN_AVX2
// The places in text[at, at + 64) that hold `byte`, bit k for at + k.
__attribute__((target("avx2"))) inline uint64_t byteMask64(const char* at,
                                                           __m256i byte) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i high =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  // The low mask goes through uint32_t because movemask returns an int: with bit 31 set, widening
  // it directly would fill the upper half with ones.
  return static_cast<uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte))) |
         (static_cast<uint64_t>(static_cast<uint32_t>(
              _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte))))
          << 32);
}

// 64 places a step: for each byte value of the patterns, the mask of the
// places that hold it, here and in the next 64 (one vector compare per byte
// value and place); a (shift, byte) pair's mask is that mask shifted, and a
// pattern's the AND of its pairs' masks.
__attribute__((target("avx2"))) void findAvx2(
    const PatternSearch& search, const char* text, size_t from, size_t to,
    size_t limit, size_t minimumEnd, std::vector<std::vector<uint64_t>>& hits) {
  const size_t byteCount = search.byteValues.size();
  const size_t pairCount = search.pairByte.size();
  const size_t patternCount = search.patterns.size();
  __m256i byteVectors[256];
  uint64_t here[256];
  uint64_t next[256];
  uint64_t pairMask[kMostPairs + 1];
  for (size_t v = 0; v < byteCount; ++v) {
    byteVectors[v] = _mm256_set1_epi8(static_cast<char>(search.byteValues[v]));
    // Seeds the loop, which moves next into here, so each 64-byte stretch is loaded once.
    next[v] = byteMask64(text + from, byteVectors[v]);
  }
  // The pair after the last matches every place: it fills the fixed pairs of
  // a short pattern.
  pairMask[pairCount] = ~uint64_t{0};
  const uint16_t* fixed = search.fixedPairs.data();
  for (size_t i = from; i < to; i += 64) {
    for (size_t v = 0; v < byteCount; ++v) {
      here[v] = next[v];
      // Reads up to text[i + 127]; as i < to <= limit, that stays within kSearchSlack.
      next[v] = byteMask64(text + i + 64, byteVectors[v]);
    }
    for (size_t q = 0; q < pairCount; ++q) {
      const unsigned shift = search.pairShift[q];
      const size_t v = search.pairValue[q];
      // Bit k now stands for a start at i + k. With shift 3, bit 62 needs text[i + 65], which is
      // bit 1 of next. Shift 0 is apart because shifting a 64-bit value by 64 is undefined.
      pairMask[q] =
          shift == 0 ? here[v] : (here[v] >> shift) | (next[v] << (64 - shift));
    }
    for (size_t j = 0; j < patternCount; ++j) {
      const uint16_t* own = fixed + kVectorPrefix * j;
      uint64_t bits = pairMask[own[0]] & pairMask[own[1]] & pairMask[own[2]] &
                      pairMask[own[3]];
      // Up to 4 bytes, the last four entries are all the match-everywhere pair, so their AND would
      // change nothing.
      if (search.patterns[j].size() > 4) {
        bits &= pairMask[own[4]] & pairMask[own[5]] & pairMask[own[6]] &
                pairMask[own[7]];
      }
      while (bits != 0) {
        const size_t s = i + static_cast<size_t>(__builtin_ctzll(bits));
        bits &= bits - 1;
        // The last step may reach past `to`; bits come lowest first, so all the remaining ones lie
        // beyond it too.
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
  // The leading 0 gives pattern j the range from entry j to entry j + 1 without a special first
  // case.
  search.pairsBegin.assign(1, 0);
  search.byFirstByte.assign(256, {});
  std::vector<int> pairOf(kMostPairs, -1);
  std::vector<int> valueOf(256, -1);
  search.byteValues.clear();
  search.pairValue.clear();
  for (size_t j = 0; j < search.patterns.size(); ++j) {
    const std::string& pattern = search.patterns[j];
    search.longest = std::max(search.longest, pattern.size());
    search.byFirstByte[static_cast<unsigned char>(pattern[0])].push_back(
        static_cast<uint16_t>(j));
    for (size_t k = 0; k < pattern.size() && k < kVectorPrefix; ++k) {
      const unsigned char byte = static_cast<unsigned char>(pattern[k]);
      int& pair = pairOf[k * 256 + byte];
      // Patterns share pairs: after GATC takes pairs 0 to 3, GAATTC reuses 0 and 1 and adds 4 to
      // 7.
      if (pair < 0) {
        pair = static_cast<int>(search.pairByte.size());
        search.pairShift.push_back(static_cast<unsigned char>(k));
        search.pairByte.push_back(byte);
        if (valueOf[byte] < 0) {
          valueOf[byte] = static_cast<int>(search.byteValues.size());
          search.byteValues.push_back(byte);
        }
        search.pairValue.push_back(static_cast<unsigned char>(valueOf[byte]));
      }
      search.patternPairs.push_back(static_cast<uint16_t>(pair));
    }
    search.pairsBegin.push_back(
        static_cast<uint32_t>(search.patternPairs.size()));
  }
  // Must follow the loop above, since the pair count is final only now. For GATC and GAATTC it is
  // 8, giving 0 1 2 3 8 8 8 8 and 0 1 4 5 6 7 8 8.
  search.fixedPairs.assign(kVectorPrefix * search.patterns.size(),
                           static_cast<uint16_t>(search.pairByte.size()));
  for (size_t j = 0; j < search.patterns.size(); ++j) {
    for (uint32_t k = search.pairsBegin[j]; k < search.pairsBegin[j + 1]; ++k) {
      search.fixedPairs[kVectorPrefix * j + (k - search.pairsBegin[j])] =
          search.patternPairs[k];
    }
  }
}

void findPatterns(const PatternSearch& search, const char* text, size_t from,
                  size_t to, size_t limit, size_t minimumEnd,
                  std::vector<std::vector<uint64_t>>& hits) {
  // No pattern of at least one byte can start at limit or later, and the clip also bounds how far
  // the vector loads reach.
  to = std::min(to, limit);
  if (from >= to || search.patterns.empty()) return;
#if TORVAPEX_SCREEN_AVX2
  if (!search.plain && hasLevel(searchLevel(), SearchLevel::kAvx2)) {
    findAvx2(search, text, from, to, limit, minimumEnd, hits);
    return;
  }
#endif
  findPlain(search, text, from, to, limit, minimumEnd, hits);
}

}  // namespace torvapex
