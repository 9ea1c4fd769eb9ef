// The multi-pattern search, vector and plain, against a naive search.

#include "screen/site_finder.h"

#include <gtest/gtest.h>

#include <random>

namespace torvapex {
namespace {

// Each round draws random patterns, text and bounds from a fixed seed, so a failure repeats at the
// round number the assertion prints. Hits are compared per pattern in ascending order of start,
// and a pattern drawn twice expects the same places in both of its lists.
TEST(SiteFinder, EveryPlaceOfEveryPatternAtEveryBound) {
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    // Odd rounds use just A and C, which makes repeated and overlapping matches frequent.
    const int count = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < count; ++p) {
      std::string pattern;
      const size_t length = 1 + random() % (random() % 4 == 0 ? 20 : 7);
      for (size_t i = 0; i < length; ++i)
        pattern += "ACGTN"[random() % (round % 2 ? 2 : 5)];
      patterns.push_back(pattern);
    }
    std::string text;
    const size_t size = random() % 700;
    for (size_t i = 0; i < size; ++i)
      text += "ACGTNa"[random() % (round % 2 ? 2 : 6)];
    text.append(kSearchSlack, '\0');
    const size_t limit = size;
    // With size 10 and from 4, the step is 0 to 7, so to runs from 4 (an empty range) to 11, one
    // past the limit.
    const size_t from = size > 0 ? random() % (size + 1) : 0;
    const size_t to = from + random() % (size + 1 - from + 1);
    const size_t minimumEnd = random() % 3 == 0 ? random() % (size + 1) : 0;
    std::vector<std::vector<uint64_t>> expected(patterns.size());
    for (size_t j = 0; j < patterns.size(); ++j) {
      for (size_t s = from; s < std::min(to, limit); ++s) {
        const size_t end = s + patterns[j].size();
        // The end must lie strictly beyond minimumEnd: for a pattern of 4 and a minimum of 10,
        // start 6 is refused and start 7 counts.
        if (end <= limit && end > minimumEnd &&
            text.compare(s, patterns[j].size(), patterns[j]) == 0) {
          expected[j].push_back(s);
        }
      }
    }
    for (bool plain : {false, true}) {
      PatternSearch search;
      preparePatternSearch(search, patterns);
      search.plain = plain;
      std::vector<std::vector<uint64_t>> hits(patterns.size());
      findPatterns(search, text.data(), from, to, limit, minimumEnd, hits);
      ASSERT_EQ(hits, expected)
          << "round " << round << (plain ? " plain" : " vector");
    }
  }
}

}  // namespace
}  // namespace torvapex
