// What the screen counts for one pair (or one enzyme alone) over a genome:
// the exact lengths of its Same and Different fragments, counted per length
// below a limit and summed above it, and what the table and the reports take
// from them (the window's fragments and bases, the weights of a size model,
// the bins of a report: report_file.h).

#ifndef TORVAPEX_SCREEN_PAIR_COUNTS_H_
#define TORVAPEX_SCREEN_PAIR_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvapex {

inline constexpr int kSameFragment = 0;
inline constexpr int kDifferentFragment = 1;

// What the counts serve: the window, the size model and the report's bins.
struct CountSettings {
  int64_t windowMin = 300;  // the window holds MIN <= length < MAX
  int64_t windowMax = 400;
  bool sizeModel = false;
  double modelMean = 0;
  double modelDeviation = 1;
  bool bins = false;  // the counts must give a report
  int32_t binSize = 5;
  int32_t maxFragmentLength = 1000;
};

// Lengths below this are counted one by one (the window's end, and the
// report's overflow bin's start where there is a report; at most 2^17 for the
// window alone).
size_t histogramLimit(const CountSettings& settings);

// The weight of a fragment of `length` under the size model:
// exp(-(length - mean)^2 / (2 deviation^2)).
double fragmentWeight(const CountSettings& settings, int64_t length);

struct PairCounts {
  size_t limit = 0;
  // histogram[category * limit + length]: fragments of that exact length.
  std::vector<uint64_t> histogram;
  // Fragments of limit and longer, by category: how many, their lengths'
  // sum, those in the window, and their weights.
  uint64_t longCount[2] = {};
  int64_t longSum[2] = {};
  uint64_t longWindowCount[2] = {};
  int64_t longWindowSum[2] = {};
  long double longWeight[2] = {};
  // The weights of lengths below the limit (shared, read only), or null.
  const double* weights = nullptr;
  CountSettings settings;
};

// Sizes `counts` for `settings` and zeroes it. `weights` (histogramLimit
// entries, fragmentWeight of each length) must outlive it when the size
// model is on.
void resetPairCounts(PairCounts& counts, const CountSettings& settings,
                     const double* weights);

// Counts one fragment of `length` (at least 0) in `category`.
void countLongFragment(PairCounts& counts, int64_t length, int category);
inline void countFragment(PairCounts& counts, int64_t length, int category) {
  if (static_cast<uint64_t>(length) < counts.limit) {
    ++counts.histogram[static_cast<size_t>(category) * counts.limit +
                       static_cast<size_t>(length)];
    return;
  }
  countLongFragment(counts, length, category);
}

// The table's values of one pair.
struct PairSummary {
  uint64_t windowFragments[2] = {};
  int64_t windowBases[2] = {};
  double weighted[2] = {};  // summed over every length
};

PairSummary summarisePair(const PairCounts& counts);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_PAIR_COUNTS_H_
