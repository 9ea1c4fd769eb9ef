/*
 * Keeps a pair's fragment statistics with a bounded histogram. resetPairCounts fixes the limit and
 * zeroes everything; countFragment then bumps one counter per short length and hands the rest to
 * countLongFragment, which keeps only running totals. summarisePair adds the two parts, and no
 * fragment is in both. Window and size model are applied to long fragments as they arrive but to
 * short ones only in the summary, so the settings must stay unchanged in between.
 */
#include "screen/pair_counts.h"

#include <algorithm>
#include <cmath>

namespace torvapex {
namespace {

constexpr int64_t kWindowHistogramMost = int64_t{1} << 17;

// The first length of the report's overflow bin.
int64_t overflowStart(const CountSettings& settings) {
  // The integer division rounds down before the extra bin is added: sizes 1000 and 5 give 1005,
  // and so do 1003 and 5.
  return (static_cast<int64_t>(settings.maxFragmentLength / settings.binSize) +
          1) *
         settings.binSize;
}

}  // namespace

size_t histogramLimit(const CountSettings& settings) {
  // At least 1, so a windowMax of 0 or less still leaves a slot for length 0.
  int64_t limit =
      std::min(std::max<int64_t>(settings.windowMax, 1), kWindowHistogramMost);
  // Applied after the cap, so a report can raise the limit past it.
  if (settings.bins) limit = std::max(limit, overflowStart(settings));
  return static_cast<size_t>(limit);
}

double fragmentWeight(const CountSettings& settings, int64_t length) {
  const double distance = static_cast<double>(length) - settings.modelMean;
  return std::exp(-(distance * distance) /
                  (2.0 * settings.modelDeviation * settings.modelDeviation));
}

void resetPairCounts(PairCounts& counts, const CountSettings& settings,
                     const double* weights) {
  counts.settings = settings;
  counts.limit = histogramLimit(settings);
  counts.histogram.assign(2 * counts.limit, 0);
  for (int c = 0; c < 2; ++c) {
    counts.longCount[c] = 0;
    counts.longSum[c] = 0;
    counts.longWindowCount[c] = 0;
    counts.longWindowSum[c] = 0;
    counts.longWeight[c] = 0;
  }
  counts.weights = weights;
}

void countLongFragment(PairCounts& counts, int64_t length, int category) {
  ++counts.longCount[category];
  counts.longSum[category] += length;
  if (length >= counts.settings.windowMin &&
      length < counts.settings.windowMax) {
    ++counts.longWindowCount[category];
    counts.longWindowSum[category] += length;
  }
  if (counts.settings.sizeModel) {
    counts.longWeight[category] += fragmentWeight(counts.settings, length);
  }
}

PairSummary summarisePair(const PairCounts& counts) {
  PairSummary summary;
  const CountSettings& settings = counts.settings;
  for (int c = 0; c < 2; ++c) {
    const uint64_t* histogram =
        counts.histogram.data() + static_cast<size_t>(c) * counts.limit;
    const int64_t first = std::max<int64_t>(settings.windowMin, 0);
    // With a windowMax of 200000 and a limit of 131072, the loop stops at 131071 and the
    // longWindow totals supply the rest.
    const int64_t last = std::min<int64_t>(settings.windowMax,
                                           static_cast<int64_t>(counts.limit));
    for (int64_t length = first; length < last; ++length) {
      summary.windowFragments[c] += histogram[length];
      summary.windowBases[c] +=
          length * static_cast<int64_t>(histogram[length]);
    }
    summary.windowFragments[c] += counts.longWindowCount[c];
    summary.windowBases[c] += counts.longWindowSum[c];
    if (settings.sizeModel) {
      long double weighted = 0;
      for (size_t length = 0; length < counts.limit; ++length) {
        // Empty lengths add nothing, so their weights are not read.
        if (histogram[length] != 0) {
          weighted += static_cast<long double>(histogram[length]) *
                      counts.weights[length];
        }
      }
      summary.weighted[c] =
          static_cast<double>(weighted + counts.longWeight[c]);
    }
  }
  return summary;
}

}  // namespace torvapex
