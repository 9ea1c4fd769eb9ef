/*
 * Checks how cut positions turn into a table of fragment lengths, split by whether both ends were
 * cut at the same site. The distribution is sized first with resetDistribution; after that, addCut
 * takes the cuts of a record in rising order, measures each from the counter's last cut, files the
 * length under length / binSize and moves the last cut on. The counter holds the state between
 * cuts, and resetFragments clears it for the next record while the distribution keeps its totals.
 * Several tests skip that call, because a newly made counter already starts at position 0 with no
 * previous site. The last test also counts fragments in a batch, which must add to the same tables
 * as the single cuts.
 */
#include "digest/fragment_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/working_parameters.h"

namespace torvapex {
namespace {

// The second strand is derived last because deriveSecondStrand gets nothing but the entry, so the
// site and offset must already be in it.
EnzymeEntry makeEntry(const std::string& site, int32_t cutOffset) {
  EnzymeEntry entry;
  entry.site = site;
  entry.siteCutOffset = cutOffset;
  deriveSecondStrand(entry);
  return entry;
}

// Every non-zero entry of both tables, as "counts[b][c]=v" / "sums[b][c]=v"
// lines, so that a mismatch shows the whole distribution.
std::string nonZeroEntries(const LengthDistribution& distribution) {
  std::string text;
  for (size_t b = 0; b < distribution.counts.size(); ++b) {
    // The counts have two columns, Same (0) and Different (1). The sums below have a third, All
    // (2), so one fragment normally shows up as three non-zero entries.
    for (size_t c = 0; c < 2; ++c) {
      if (distribution.counts[b][c] != 0) {
        text += "counts[" + std::to_string(b) + "][" + std::to_string(c) +
                "]=" + std::to_string(distribution.counts[b][c]) + "\n";
      }
    }
  }
  for (size_t b = 0; b < distribution.lengthSums.size(); ++b) {
    for (size_t c = 0; c < 3; ++c) {
      if (distribution.lengthSums[b][c] != 0) {
        text += "sums[" + std::to_string(b) + "][" + std::to_string(c) +
                "]=" + std::to_string(distribution.lengthSums[b][c]) + "\n";
      }
    }
  }
  return text;
}

// The last regular bin is the maximum divided by the bin size, rounded down: 100 / 7 gives 14, and
// 5 / 10 gives 0. One overflow bin follows it, and since bins count from 0 the tables need two
// more entries than the last regular bin's number.
TEST(FragmentCounter, ResetDistributionSizesTheBinsFromTheSettings) {
  struct Case {
    int32_t binSize;
    int32_t maxFragmentLength;
    int32_t lastRegularBin;
  };
  const Case cases[] = {
      {5, 1000, 200},  // the defaults
      {10, 5, 0},      // bin size above the maximum
      {5, 5, 1},       // bin size equal to the maximum
      {7, 100, 14},    // maximum not a multiple of the bin size
      {1, 1, 1},      {1, 32767, 32767}, {32767, 32767, 1},
  };
  for (const Case& c : cases) {
    LengthDistribution distribution;
    resetDistribution(distribution, c.binSize, c.maxFragmentLength);
    const std::string name =
        std::to_string(c.binSize) + "/" + std::to_string(c.maxFragmentLength);
    EXPECT_EQ(distribution.binSize, c.binSize) << name;
    EXPECT_EQ(distribution.maxFragmentLength, c.maxFragmentLength) << name;
    EXPECT_EQ(distribution.lastRegularBin, c.lastRegularBin) << name;
    EXPECT_EQ(distribution.overflowBin, c.lastRegularBin + 1) << name;
    EXPECT_EQ(distribution.counts.size(),
              static_cast<size_t>(c.lastRegularBin) + 2)
        << name;
    EXPECT_EQ(distribution.lengthSums.size(),
              static_cast<size_t>(c.lastRegularBin) + 2)
        << name;
    EXPECT_EQ(nonZeroEntries(distribution), "") << name;
  }
}

TEST(FragmentCounter, ResetDistributionDiscardsTheEarlierRun) {
  const EnzymeEntry entry = makeEntry("CATG", 4);
  LengthDistribution distribution;
  FragmentCounter counter;
  resetDistribution(distribution, 1, 3);
  // With bins of 1 and a maximum of 3, the cut at 2 fills regular bin 2. The cut at 100 ends a
  // fragment of 98, which goes to overflow bin 4, so both kinds of bin hold something to discard.
  addCut(counter, distribution, 2, entry);
  addCut(counter, distribution, 100, entry);
  ASSERT_NE(nonZeroEntries(distribution), "");
  resetDistribution(distribution, 5, 1000);
  // 1000 / 5 = 200 is the last regular bin, and bins 0 to 201 make 202.
  EXPECT_EQ(distribution.counts.size(), 202u);
  EXPECT_EQ(nonZeroEntries(distribution), "");
}

// The limit for overflow is the end of the last regular bin, not the maximum itself. With 5/1000,
// length 1004 still gives 1004 / 5 = 200 and is regular, while 1005 gives 201 and overflows;
// 123456 would give 24691 and is held at 201.
TEST(FragmentCounter, LengthsLandInTheirBins) {
  struct Case {
    int32_t binSize;
    int32_t maxFragmentLength;
    int64_t length;
    size_t bin;
  };
  const Case cases[] = {
      {5, 1000, 1, 0},      {5, 1000, 4, 0},      {5, 1000, 5, 1},
      {5, 1000, 999, 199},  {5, 1000, 1000, 200},  // the maximum: regular
      {5, 1000, 1004, 200}, {5, 1000, 1005, 201}, {5, 1000, 123456, 201},
      {10, 5, 1, 0},        {10, 5, 5, 0},        {10, 5, 9, 0},
      {10, 5, 10, 1},       {5, 5, 4, 0},         {5, 5, 5, 1},
      {5, 5, 9, 1},         {5, 5, 10, 2},        {7, 100, 97, 13},
      {7, 100, 98, 14},     {7, 100, 100, 14},    {7, 100, 104, 14},
      {7, 100, 105, 15},    {1, 1, 1, 1},         {1, 1, 2, 2},
  };
  const EnzymeEntry entry = makeEntry("CATG", 4);
  for (const Case& c : cases) {
    LengthDistribution distribution;
    FragmentCounter counter;
    resetDistribution(distribution, c.binSize, c.maxFragmentLength);
    resetFragments(counter);
    // The counter has just been reset to 0, so the position of this first cut is also the
    // fragment's length.
    addCut(counter, distribution, c.length, entry);
    const std::string name = std::to_string(c.binSize) + "/" +
                             std::to_string(c.maxFragmentLength) + " length " +
                             std::to_string(c.length);
    // A first fragment is Same, so it raises one count and adds its length to the Same and All
    // sums. Comparing the whole text also catches an entry written to a wrong bin.
    const std::string expected =
        "counts[" + std::to_string(c.bin) + "][0]=1\nsums[" +
        std::to_string(c.bin) + "][0]=" + std::to_string(c.length) + "\nsums[" +
        std::to_string(c.bin) + "][2]=" + std::to_string(c.length) + "\n";
    EXPECT_EQ(nonZeroEntries(distribution), expected) << name;
  }
}

TEST(FragmentCounter, AQuotientBeyondTheBinNumberCountsInTheOverflowBin) {
  // Lengths whose quotient does not fit 32 bits would give a wrong or negative
  // bin number; they count in the overflow bin instead.
  const int64_t lengths[] = {int64_t{1} << 31, (int64_t{1} << 32) + 3,
                             int64_t{1} << 40};
  const EnzymeEntry entry = makeEntry("AATT", 0);
  for (const int64_t length : lengths) {
    LengthDistribution distribution;
    FragmentCounter counter;
    resetDistribution(distribution, 1, 1000);
    addCut(counter, distribution, length, entry);
    // With bins of 1 and a maximum of 1000 the overflow bin is 1001. Cut down to 32 bits, 2^32 + 3
    // would be 3 and pass for a regular bin.
    EXPECT_EQ(distribution.counts[1001][Same], 1) << length;
    EXPECT_EQ(distribution.lengthSums[1001][All], length) << length;
  }
}

TEST(FragmentCounter, TheWorkedRecordGivesOneSameAndOneDifferentFragment) {
  // CATGAAAAAATTCC with the default table: cuts at 4 (CATG) and 12 (AATT).
  WorkingParameters parameters;
  setDefaults(parameters);
  LengthDistribution distribution;
  FragmentCounter counter;
  resetDistribution(distribution, parameters.binSize,
                    parameters.maxFragmentLength);
  resetFragments(counter);
  addCut(counter, distribution, 4, parameters.enzymes.row(1));
  addCut(counter, distribution, 12, parameters.enzymes.row(2));
  // In bins of 5, the first length 4 goes to bin 0 as Same. The second is 12 - 4 = 8, which goes
  // to bin 1 as Different because AATT follows CATG.
  EXPECT_EQ(nonZeroEntries(distribution),
            "counts[0][0]=1\ncounts[1][1]=1\n"
            "sums[0][0]=4\nsums[0][2]=4\nsums[1][1]=8\nsums[1][2]=8\n");
  EXPECT_EQ(counter.lastCut, 12);
  ASSERT_NE(counter.lastCutSite, nullptr);
  EXPECT_EQ(*counter.lastCutSite, "AATT");
}

// A fragment is Same when it has no previous site, when that site is empty, or when it equals the
// new row's site or its reversal. The test is not symmetrical: an empty site followed by AATT
// gives Same, but AATT followed by an empty site gives Different.
TEST(FragmentCounter, CategoryComparesThePreviousSiteWithBothStrands) {
  const EnzymeEntry catg = makeEntry("CATG", 4);
  // The offset differs from the row above, so a Same result shows that the site's text decides,
  // not the row or where it cuts.
  const EnzymeEntry catgCopy = makeEntry("CATG", 1);  // another row, same site
  const EnzymeEntry aatt = makeEntry("AATT", 0);
  const EnzymeEntry gacgc = makeEntry("GACGC", 0);  // reversal CGCAG
  const EnzymeEntry cgcag = makeEntry("CGCAG", 2);  // reversal GACGC
  const EnzymeEntry gaat = makeEntry("GAAT", 0);    // reversal TAAG
  const EnzymeEntry empty = makeEntry("", 3);
  struct Cut {
    const EnzymeEntry* entry;
    int category;  // expected category of the fragment this cut ends
  };
  struct Case {
    const char* name;
    std::vector<Cut> cuts;
  };
  const Case cases[] = {
      {"first fragment of a record", {{&aatt, Same}}},
      {"two cuts by the same row", {{&catg, Same}, {&catg, Same}}},
      {"different rows", {{&catg, Same}, {&aatt, Different}}},
      {"and back", {{&catg, Same}, {&aatt, Different}, {&catg, Different}}},
      {"two rows with one site", {{&catg, Same}, {&catgCopy, Same}}},
      {"previous site is the new row's reversal",
       {{&gacgc, Same}, {&cgcag, Same}, {&gacgc, Same}}},
      {"non-palindromic, unrelated", {{&gacgc, Same}, {&gaat, Different}}},
      {"previous site empty", {{&empty, Same}, {&aatt, Same}}},
      {"empty site after a site", {{&aatt, Same}, {&empty, Different}}},
      {"empty twice", {{&empty, Same}, {&empty, Same}}},
  };
  for (const Case& c : cases) {
    LengthDistribution distribution;
    FragmentCounter counter;
    resetDistribution(distribution, 1, 100);
    resetFragments(counter);
    int64_t position = 0;
    for (size_t i = 0; i < c.cuts.size(); ++i) {
      // Each fragment has its own length, so its bin shows its category.
      const int64_t length = static_cast<int64_t>(i) + 1;
      // Positions add up while lengths grow by one: three cuts fall at 1, 3 and 6 and end
      // fragments of 1, 2 and 3, each in its own bin of size 1.
      position += length;
      addCut(counter, distribution, position, *c.cuts[i].entry);
      const auto& bin = distribution.counts[static_cast<size_t>(length)];
      EXPECT_EQ(bin[c.cuts[i].category], 1) << c.name << ", cut " << i;
      // Same and Different are 0 and 1, so 1 minus the category picks the other column.
      EXPECT_EQ(bin[1 - c.cuts[i].category], 0) << c.name << ", cut " << i;
    }
  }
}

TEST(FragmentCounter, ResetFragmentsStartsTheNextRecordAtPositionOne) {
  const EnzymeEntry catg = makeEntry("CATG", 4);
  const EnzymeEntry aatt = makeEntry("AATT", 0);
  LengthDistribution distribution;
  FragmentCounter counter;
  resetDistribution(distribution, 1, 100);
  addCut(counter, distribution, 30, catg);
  // Without this reset the next cut would be measured from 30, giving 7 - 30 = -23, and would be
  // compared with CATG.
  resetFragments(counter);
  EXPECT_EQ(counter.lastCut, 0);
  EXPECT_EQ(counter.lastCutSite, nullptr);
  // The next record's first fragment is measured from 0 and is Same although
  // the last cut of the record before was made by another row.
  addCut(counter, distribution, 7, aatt);
  EXPECT_EQ(distribution.counts[7][Same], 1);
  EXPECT_EQ(distribution.counts[7][Different], 0);
}

TEST(FragmentCounter, SumsPerCategoryAddUpToTheAllColumn) {
  const EnzymeEntry catg = makeEntry("CATG", 4);
  const EnzymeEntry aatt = makeEntry("AATT", 0);
  LengthDistribution distribution;
  FragmentCounter counter;
  // Bins 0 to 2 are regular and 3 takes lengths from 15 up. Bin 2 gets 10 and 11 as Same and 13 as
  // Different, so its sums are 21, 13 and 34 and the check there covers both categories.
  resetDistribution(distribution, 5, 10);
  // The lengths of the report's worked example, same and different mixed.
  const int64_t positions[] = {3,  13, 24, 30,  37,  46,
                               59, 74, 94, 134, 184, 246};
  const EnzymeEntry* rows[] = {&catg, &catg, &catg, &aatt, &catg, &aatt,
                               &catg, &aatt, &catg, &aatt, &catg, &aatt};
  for (size_t i = 0; i < 12; ++i) {
    addCut(counter, distribution, positions[i], *rows[i]);
  }
  int64_t total = 0;
  for (size_t b = 0; b < distribution.lengthSums.size(); ++b) {
    const auto& sums = distribution.lengthSums[b];
    EXPECT_EQ(sums[Same] + sums[Different], sums[All]) << "bin " << b;
    total += sums[All];
  }
  // Each length is the distance from the cut before, so the lengths of a record add up to its last
  // cut position, here 246.
  EXPECT_EQ(total, 246);
}

// A bin of a large genome may receive more than 2^31 - 1 fragments (80-byte
// lines of A cut by A after every character): the count goes on past it,
// counted one by one and in batches alike. Fed past the limit directly.
TEST(FragmentCounter, ABinCountsOnPastTwoToThe31) {
  const EnzymeEntry entry = makeEntry("A", 1);
  const int64_t start = int64_t{INT32_MAX} - 2;
  LengthDistribution distribution;
  resetDistribution(distribution, 5, 1000);
  // Only the count is preset. The sums start from 0, which is why they are later expected to be 5
  // and 12 and not near the limit.
  distribution.counts[0][Same] = start;
  FragmentCounter counter;
  resetFragments(counter);
  // Five cuts one apart give five fragments of length 1, all Same and all in bin 0 (1 / 5 = 0).
  // The count passes INT32_MAX at the third of them.
  for (int64_t position = 1; position <= 5; ++position) {
    addCut(counter, distribution, position, entry);
  }
  EXPECT_EQ(distribution.counts[0][Same], start + 5);
  EXPECT_EQ(distribution.lengthSums[0][Same], 5);

  BinDivision division;
  // The division must be prepared with the distribution's own bin size, or the batch would be
  // filed under other bins than the single cuts.
  prepareBinDivision(division, distribution.binSize);
  PendingFragments pending;
  // A packed value of twice the length stands for a Same fragment of that length, so seven entries
  // of 2 add 7 to the count and 7 to the sum.
  for (size_t i = 0; i < 7; ++i) pending.packed[pending.count++] = 2u * 1;
  countPendingFragments(pending, distribution, division);
  // Counting empties the batch, so the same fragments are not added again by a later call.
  EXPECT_EQ(pending.count, 0u);
  // The batch adds to what the single cuts left: 5 + 7 = 12 above the start.
  EXPECT_EQ(distribution.counts[0][Same], start + 12);
  EXPECT_EQ(distribution.lengthSums[0][Same], 12);
}

}  // namespace
}  // namespace torvapex
