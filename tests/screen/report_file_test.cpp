// A pair's report: its bins from the exact lengths, the main report writer's
// bytes, and a write that fails giving a reason instead of a dialog.

#include "screen/report_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "textio/failure.h"

namespace torvapex {
namespace {

// The null passed to resetPairCounts means that no length has a weight, so only the plain counts
// and sums are filled. The window has to be set but plays no part in the bins the tests look at.
PairCounts countsFor(int32_t binSize, int32_t maxFragmentLength) {
  CountSettings settings;
  settings.bins = true;
  settings.binSize = binSize;
  settings.maxFragmentLength = maxFragmentLength;
  settings.windowMin = 1;
  settings.windowMax = 3;
  PairCounts counts;
  resetPairCounts(counts, settings, nullptr);
  return counts;
}

std::string readAll(const std::string& path) {
  // Binary mode keeps the CR of each CR LF, which the expected report spells out.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

TEST(ReportFile, BinsEveryExactLengthAsTheMainProgram) {
  // Bins of 5 up to 12: 0-4, 5-9, 10-14 and the overflow bin from 15.
  PairCounts counts = countsFor(5, 12);
  // The maximum of 12 falls in bin 12 / 5 = 2, which runs to 14, so the exact lengths stop below
  // 15 and not below 13.
  ASSERT_EQ(counts.limit, 15u);
  countFragment(counts, 0, kSameFragment);
  countFragment(counts, 4, kSameFragment);
  countFragment(counts, 5, kDifferentFragment);
  countFragment(counts, 14, kDifferentFragment);
  // 15 is the first length without an exact count. It and 1000 share the overflow bin, whose sum
  // must still be 15 + 1000 = 1015, so the lengths themselves are not lost there.
  countFragment(counts, 15, kSameFragment);
  countFragment(counts, 1000, kDifferentFragment);
  LengthDistribution distribution;
  binPairCounts(counts, distribution);
  ASSERT_EQ(distribution.overflowBin, 3);
  EXPECT_EQ(distribution.counts[0][Same], 2);
  EXPECT_EQ(distribution.lengthSums[0][Same], 4);
  EXPECT_EQ(distribution.counts[1][Different], 1);
  EXPECT_EQ(distribution.counts[2][Different], 1);
  EXPECT_EQ(distribution.lengthSums[2][All], 14);
  EXPECT_EQ(distribution.counts[3][Same], 1);
  EXPECT_EQ(distribution.counts[3][Different], 1);
  EXPECT_EQ(distribution.lengthSums[3][All], 1015);
}

TEST(ReportFile, WritesTheMainReportWithCountsPastThirtyOneBits) {
  PairCounts counts = countsFor(5, 5);
  // The count is past 2147483647 and its sum, 2 * 3000000000, is past even 32 unsigned bits, so a
  // narrower type on the way to the report would show in the text.
  counts.histogram[2] = 3000000000u;  // Same fragments of length 2
  // The process number keeps test processes that run at once from writing the same file.
  const std::string path = ::testing::TempDir() + "report-file-" +
                           std::to_string(::getpid()) + ".csv";
  std::string reason;
  ASSERT_TRUE(writeReportFile(path, counts, {"A", "B"}, reason)) << reason;
  EXPECT_EQ(readAll(path),
            "Fragment size distribution for double digest with:  , A , B, "
            "enzyme(s)\r\n"
            "Categories: , 0 , 5 ,> 5 \r\n"
            "Same overhang: , 3000000000 , 0 , 0 \r\n"
            "Different overhang: , 0 , 0 , 0 \r\n"
            "Sum of same overhang segments: , 6000000000 , 0 , 0 \r\n"
            "Sum of different overhang segments: , 0 , 0 , 0 \r\n"
            "Sum of all segments: , 6000000000 , 0 , 0 \r\n");
  std::remove(path.c_str());
}

TEST(ReportFile, AFailedWriteGivesAReasonAndLeavesNoFailure) {
  // Nothing is counted, so the path alone decides whether the write fails.
  const PairCounts counts = countsFor(5, 100);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
#ifndef _WIN32
      // A device that takes no byte: every write fails (no such file on
      // Windows).
      {"/dev/full", "write error (the disk may be full)"},
#endif
      {::testing::TempDir() + "no/such/folder/r.csv", "no such folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason;
    EXPECT_FALSE(writeReportFile(c.path, counts, {"A"}, reason));
    EXPECT_EQ(reason, c.reason);
    // The failure must end as the returned reason. One left pending would be seen by whatever asks
    // next, here the following case.
    EXPECT_FALSE(failurePending());
  }
}

}  // namespace
}  // namespace torvapex
