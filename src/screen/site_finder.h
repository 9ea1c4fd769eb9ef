// Finds every place of every site of the screen in a stretch of text at once:
// one pass over the text serves all the patterns (the sites, and their reverse
// complements), each place reported by where it starts.
//
// Thread behaviour: a prepared PatternSearch is read only; any number of
// threads may search with it at once, each into hit lists of its own.

#ifndef TORVAPEX_SCREEN_SITE_FINDER_H_
#define TORVAPEX_SCREEN_SITE_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvapex {

// Initialised bytes that the text must have after `limit` for the search.
inline constexpr size_t kSearchSlack = 192;
// Shifts compared with vectors; a longer pattern is confirmed byte by byte.
inline constexpr size_t kVectorPrefix = 8;

struct PatternSearch {
  std::vector<std::string> patterns;  // 1 to 255 bytes each
  size_t longest = 0;
  // The vector search: the (shift, byte) pairs compared, and for each pattern
  // the pairs of its first kVectorPrefix bytes, patternPairs[pairsBegin[j],
  // pairsBegin[j + 1]).
  std::vector<unsigned char> pairShift;
  std::vector<unsigned char> pairByte;
  std::vector<unsigned char> pairValue;   // the pair's byte in byteValues
  std::vector<unsigned char> byteValues;  // the bytes the pairs compare
  std::vector<uint16_t> patternPairs;
  std::vector<uint32_t> pairsBegin;
  // The same, kVectorPrefix for each pattern, the unused ones the pair count
  // (a pair that matches everywhere).
  std::vector<uint16_t> fixedPairs;
  // The plain search: the patterns by their first byte.
  std::vector<std::vector<uint16_t>> byFirstByte;
  // Force the plain search (tests); else the vector search where the
  // processor has AVX2.
  bool plain = false;
};

// Prepares `search` for `patterns` (at most 65535, each 1 to 255 bytes).
void preparePatternSearch(PatternSearch& search,
                          std::vector<std::string> patterns);

// Appends to hits[j], in increasing order, every offset s of `text` where
// pattern j starts with from <= s < to, s + length <= limit and
// s + length > minimumEnd. `text` must be readable up to limit +
// kSearchSlack. `hits` has one list per pattern.
void findPatterns(const PatternSearch& search, const char* text, size_t from,
                  size_t to, size_t limit, size_t minimumEnd,
                  std::vector<std::vector<uint64_t>>& hits);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SITE_FINDER_H_
