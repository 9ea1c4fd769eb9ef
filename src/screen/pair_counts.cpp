#include "screen/pair_counts.h"

#include <algorithm>
#include <cmath>

#include "textio/number_text.h"

namespace torvapex {
namespace {

constexpr int64_t kWindowHistogramMost = int64_t{1} << 17;

// The first length of the report's overflow bin.
int64_t overflowStart(const CountSettings& settings) {
  return (static_cast<int64_t>(settings.maxFragmentLength / settings.binSize) +
          1) *
         settings.binSize;
}

}  // namespace

size_t histogramLimit(const CountSettings& settings) {
  int64_t limit =
      std::min(std::max<int64_t>(settings.windowMax, 1), kWindowHistogramMost);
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

std::string reportText(const PairCounts& counts,
                       const std::vector<std::string>& names) {
  const CountSettings& settings = counts.settings;
  const int32_t lastRegularBin = settings.maxFragmentLength / settings.binSize;
  const size_t binCount = static_cast<size_t>(lastRegularBin) + 2;
  std::vector<uint64_t> binCounts[2];
  std::vector<int64_t> binSums[2];
  for (int c = 0; c < 2; ++c) {
    binCounts[c].assign(binCount, 0);
    binSums[c].assign(binCount, 0);
    const uint64_t* histogram =
        counts.histogram.data() + static_cast<size_t>(c) * counts.limit;
    for (size_t length = 0; length < counts.limit; ++length) {
      const size_t bin = std::min(
          length / static_cast<size_t>(settings.binSize), binCount - 1);
      binCounts[c][bin] += histogram[length];
      binSums[c][bin] += static_cast<int64_t>(length) *
                         static_cast<int64_t>(histogram[length]);
    }
    binCounts[c][binCount - 1] += counts.longCount[c];
    binSums[c][binCount - 1] += counts.longSum[c];
  }
  std::string text = "Fragment size distribution for double digest with: ";
  for (const std::string& name : names) text += " , " + name;
  text += ", enzyme(s)\r\n";
  text += "Categories: ";
  for (int32_t bin = 0; bin <= lastRegularBin; ++bin) {
    text += ',';
    text += numberText(static_cast<float>(bin * settings.binSize));
    text += ' ';
  }
  text += ",>" + numberText(settings.maxFragmentLength) + " \r\n";
  const char* countLabels[2] = {"Same overhang: ", "Different overhang: "};
  for (int c = 0; c < 2; ++c) {
    text += countLabels[c];
    for (size_t bin = 0; bin < binCount; ++bin) {
      // The main program's counts are 32-bit and wrap.
      text += ',';
      text += numberText(
          static_cast<int32_t>(static_cast<uint32_t>(binCounts[c][bin])));
      text += ' ';
    }
    text += "\r\n";
  }
  const char* sumLabels[3] = {
      "Sum of same overhang segments: ", "Sum of different overhang segments: ",
      "Sum of all segments: "};
  for (int c = 0; c < 3; ++c) {
    text += sumLabels[c];
    for (size_t bin = 0; bin < binCount; ++bin) {
      const int64_t sum =
          c < 2 ? binSums[c][bin] : binSums[0][bin] + binSums[1][bin];
      text += ',';
      text += numberText(sum);
      text += ' ';
    }
    text += "\r\n";
  }
  return text;
}

}  // namespace torvapex
