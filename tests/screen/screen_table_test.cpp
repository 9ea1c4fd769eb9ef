// The table's values against a computation of their own from per-length
// counts: the window's edges, the weights, the depth, the ranking and its
// ties.

#include "screen/screen_table.h"

#include <gtest/gtest.h>

#include <cmath>

namespace torvapex {
namespace {

TEST(ScreenTable, WindowEdgesWeightsAndDepthFromPerLengthCounts) {
  CountSettings settings;
  settings.windowMin = 300;
  settings.windowMax = 400;
  settings.sizeModel = true;
  settings.modelMean = 350;
  settings.modelDeviation = 40;
  // One weight for each length that has an exact count, worked out beforehand and handed to
  // resetPairCounts.
  std::vector<double> weights(histogramLimit(settings));
  for (size_t l = 0; l < weights.size(); ++l)
    weights[l] = fragmentWeight(settings, static_cast<int64_t>(l));
  PairCounts counts;
  resetPairCounts(counts, settings, weights.data());
  // Different: lengths 299, 300 (twice), 399, 400, 5000; Same: 350.
  for (int64_t length : {299, 300, 300, 399, 400, 5000})
    countFragment(counts, length, kDifferentFragment);
  countFragment(counts, 350, kSameFragment);
  const PairSummary summary = summarisePair(counts);
  // The window takes in its lower edge and leaves out its upper one: 300 twice and 399 count,
  // while 299 and 400 do not.
  EXPECT_EQ(summary.windowFragments[kDifferentFragment], 3u);
  EXPECT_EQ(summary.windowBases[kDifferentFragment], 300 + 300 + 399);
  EXPECT_EQ(summary.windowFragments[kSameFragment], 1u);
  double expected = 0;
  // The weighted sum ignores the window, so 299, 400 and 5000 belong to it as well. 5000 is so far
  // from the mean that its term is 0 in a double.
  for (double length : {299.0, 300.0, 300.0, 399.0, 400.0, 5000.0}) {
    expected += std::exp(-(length - 350) * (length - 350) / (2 * 40.0 * 40.0));
  }
  EXPECT_NEAR(summary.weighted[kDifferentFragment], expected, 1e-12);
  // 350 is the model's mean, where the weight is exp(0) = 1.
  EXPECT_DOUBLE_EQ(summary.weighted[kSameFragment], 1.0);

  TableSettings table;
  table.method = "tube";
  table.sizeModel = true;
  table.depth = true;
  table.readPairs = 1e6;
  table.samples = 4;
  ScreenRow row;
  row.summary = summary;
  // The read pairs are shared among the samples and then among the weighted fragments: 1e6 / 4 =
  // 250000, divided by expected.
  EXPECT_EQ(depthText(row, table), realText(1e6 / 4 / expected));
  // With no weighted fragments there is nothing to divide by, so the cell stays empty.
  row.summary.weighted[kDifferentFragment] = 0;
  EXPECT_EQ(depthText(row, table), "");
  EXPECT_EQ(
      tableHeader(table),
      "genome\tfirst\tsecond\tmethod\tdiff_fragments\tdiff_bases\tsame_"
      "fragments\t"
      "same_bases\tall_fragments\tall_bases\twindow_share\tdiff_weighted\t"
      "same_weighted\tall_weighted\tdepth\trank");
  EXPECT_EQ(realText(0.1234567), "0.123457");
  EXPECT_EQ(realText(2.5), "2.500000");
}

TEST(ScreenTable, RankingKeepsTheListOrderForTies) {
  std::vector<ScreenRow> rows(5);
  // With no target the most fragments come first: 50, then 30 twice, then 10 twice. Equal rows
  // keep their list order but get ranks of their own, 2 and 3, then 4 and 5.
  const uint64_t loci[] = {10, 30, 10, 50, 30};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].first = "E" + std::to_string(i);
    rows[i].summary.windowFragments[kDifferentFragment] = loci[i];
    rows[i].listIndex = i;
  }
  TableSettings settings;
  std::vector<ScreenRow> ranked = rows;
  rankRows(ranked, settings);
  std::string order;
  for (const ScreenRow& row : ranked)
    order += row.first + "/" + std::to_string(row.rank) + " ";
  EXPECT_EQ(order, "E3/1 E1/2 E4/3 E0/4 E2/5 ");
  settings.target = true;
  // The rows are now ordered by distance from 25, which is 15, 5, 15, 25 and 5. E1 and E4 lead, E0
  // comes before E2 by list order, and top = 3 cuts off the rest, including E3, the first before.
  settings.targetLoci = 25;
  settings.top = 3;
  ranked = rows;
  rankRows(ranked, settings);
  order.clear();
  for (const ScreenRow& row : ranked) order += row.first + " ";
  EXPECT_EQ(order, "E1 E4 E0 ");
}

}  // namespace
}  // namespace torvapex
