/*
 * Checks the parameters that a run starts from and the rule that derives an enzyme's second strand
 * from its site and cut offset.
 */
#include "driver/working_parameters.h"

#include <gtest/gtest.h>

namespace torvapex {
namespace {

TEST(WorkingParameters, DefaultsHoldTheTwoEnzymesAndEmptyRows) {
  WorkingParameters parameters;
  setDefaults(parameters);
  EXPECT_EQ(parameters.clearCommand, "cls");
  EXPECT_EQ(inputPath(parameters), ".\\kelbrant.fa");
  EXPECT_EQ(reportPath(parameters), ".\\kelbrant-digested.csv");
  EXPECT_EQ(parameters.binSize, 5);
  EXPECT_EQ(parameters.maxFragmentLength, 1000);
  EXPECT_EQ(parameters.enzymeCount, 2);
  EXPECT_EQ(parameters.progressInterval, 1);
  EXPECT_EQ(parameters.progressCompareRow, 5);
  const EnzymeEntry& nla = parameters.enzymes.row(1);
  EXPECT_EQ(nla.name, "NlaIII");
  EXPECT_EQ(nla.site, "CATG");
  EXPECT_EQ(nla.secondSite, "GTAC");
  EXPECT_EQ(nla.siteCutOffset, 4);
  EXPECT_EQ(nla.secondCutOffset, 0);
  EXPECT_EQ(nla.outerCutOffset, 4);
  const EnzymeEntry& mlu = parameters.enzymes.row(2);
  EXPECT_EQ(mlu.name, "MluCI");
  EXPECT_EQ(mlu.secondSite, "TTAA");
  EXPECT_EQ(mlu.secondCutOffset, 4);
  EXPECT_EQ(mlu.outerCutOffset, 4);
  // Rows beyond the enzyme count must be blank too, since raising the count alone brings them into
  // use.
  for (int number = 3; number <= kMaxEnzymes; ++number) {
    const EnzymeEntry& row = parameters.enzymes.row(number);
    EXPECT_TRUE(row.site.empty() && row.name.empty()) << "row " << number;
    EXPECT_EQ(row.outerCutOffset, 0) << "row " << number;
  }
}

// The site is reversed letter by letter without being complemented, so GACGC gives CGCAG. The
// second offset is the length minus the given one, and the outer offset is the larger of the two:
// GAATTC cut at 1 gives 6 - 1 = 5, and 5 is the larger.
TEST(WorkingParameters, SecondStrandIsTheReversalWithTheComplementaryOffset) {
  struct Case {
    const char* site;
    int32_t cut;
    const char* secondSite;
    int32_t secondCut;
    int32_t outer;
  };
  // Nothing is clamped: an offset beyond the site, as in CATG with 10 or an empty site with 3,
  // makes the second offset negative and leaves the given one as the outer.
  const Case cases[] = {
      {"GAATTC", 1, "CTTAAG", 5, 5},
      {"CCGG", 2, "GGCC", 2, 2},
      {"GACGC", 0, "CGCAG", 5, 5},
      {"CATG", 10, "GTAC", -6, 10},
      {"", 3, "", -3, 3},
      {"", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    EnzymeEntry entry;
    entry.site = c.site;
    entry.siteCutOffset = c.cut;
    deriveSecondStrand(entry);
    EXPECT_EQ(entry.secondSite, c.secondSite) << c.site << "/" << c.cut;
    EXPECT_EQ(entry.secondCutOffset, c.secondCut) << c.site << "/" << c.cut;
    EXPECT_EQ(entry.outerCutOffset, c.outer) << c.site << "/" << c.cut;
  }
}

}  // namespace
}  // namespace torvapex
