// The shipped enzymes against their published recognition sequences and cut
// positions (written here in the catalogues' own notation), and the enzyme
// file's rows and faults.

#include "screen/enzyme_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "screen/screen_engine.h"

namespace torvapex {
namespace {

// Site with ^ at the cut on the given strand, as the suppliers print it.
const std::map<std::string, std::string> kPublished = {
    {"EcoRI", "G^AATTC"},   {"MseI", "T^TAA"},     {"PstI", "CTGCA^G"},
    {"MspI", "C^CGG"},      {"NlaIII", "CATG^"},   {"MluCI", "^AATT"},
    {"BfaI", "C^TAG"},      {"SbfI", "CCTGCA^GG"}, {"SphI", "GCATG^C"},
    {"HindIII", "A^AGCTT"}, {"BamHI", "G^GATCC"},  {"BglII", "A^GATCT"},
    {"NsiI", "ATGCA^T"},    {"TaqI", "T^CGA"},     {"DpnII", "^GATC"},
    {"CviQI", "G^TAC"},     {"XbaI", "T^CTAGA"},   {"KpnI", "GGTAC^C"},
    {"AseI", "AT^TAAT"},    {"HaeIII", "GG^CC"},   {"HpaII", "C^CGG"},
    {"Csp6I", "G^TAC"},     {"MboI", "^GATC"},     {"Sau3AI", "^GATC"},
    {"NcoI", "C^CATGG"},    {"NotI", "GC^GGCCGC"}, {"SalI", "G^TCGAC"},
    {"XhoI", "C^TCGAG"},    {"ApaI", "GGGCC^C"},   {"EcoT22I", "ATGCA^T"},
    {"MfeI", "C^AATTG"},    {"NdeI", "CA^TATG"},   {"SacI", "GAGCT^C"},
    {"SpeI", "A^CTAGT"},    {"AluI", "AG^CT"},     {"RsaI", "GT^AC"},
    {"EcoRV", "GAT^ATC"},   {"SmaI", "CCC^GGG"},   {"NheI", "G^CTAGC"},
    {"ClaI", "AT^CGAT"},    {"HhaI", "GCG^C"},     {"MluI", "A^CGCGT"},
    {"PvuII", "CAG^CTG"},   {"ScaI", "AGT^ACT"},   {"StuI", "AGG^CCT"},
    {"HpaI", "GTT^AAC"},    {"AvrII", "C^CTAGG"},  {"AscI", "GG^CGCGCC"},
    {"PacI", "TTAAT^TAA"},  {"SwaI", "ATTT^AAAT"}, {"PmeI", "GTTT^AAAC"},
    {"SacII", "CCGC^GG"},   {"BspHI", "T^CATGA"},  {"PvuI", "CGAT^CG"},
    {"AgeI", "A^CCGGT"},    {"BsrGI", "T^GTACA"},  {"EagI", "C^GGCCG"},
    {"BclI", "T^GATCA"},    {"NarI", "GG^CGCC"},   {"BsiWI", "C^GTACG"},
    {"FseI", "GGCCGG^CC"},  {"NruI", "TCG^CGA"},   {"BstBI", "TT^CGAA"},
};

TEST(EnzymeList, ShippedRowsAreThePublishedSitesAndCuts) {
  const std::vector<ScreenEnzyme>& shipped = shippedEnzymes();
  ASSERT_GE(shipped.size(), 50u);
  for (const ScreenEnzyme& enzyme : shipped) {
    SCOPED_TRACE(enzyme.name);
    ASSERT_EQ(kPublished.count(enzyme.name), 1u);
    const std::string& notation = kPublished.at(enzyme.name);
    EXPECT_EQ(enzyme.site + "",
              std::string(notation).erase(notation.find('^'), 1));
    EXPECT_EQ(static_cast<size_t>(enzyme.offset), notation.find('^'));
  }
  // The default twenty are the benchmark's, in its order; the first fifty
  // hold no two that cut the same site at the same place.
  const char* benchmark[] = {"EcoRI", "MseI",  "PstI", "MspI", "NlaIII",
                             "MluCI", "BfaI",  "SbfI", "SphI", "HindIII",
                             "BamHI", "BglII", "NsiI", "TaqI", "DpnII",
                             "CviQI", "XbaI",  "KpnI", "AseI", "HaeIII"};
  for (size_t i = 0; i < kDefaultEnzymeCount; ++i)
    EXPECT_EQ(shipped[i].name, benchmark[i]);
  for (size_t i = 0; i < 50; ++i) {
    for (size_t j = i + 1; j < 50; ++j) {
      EXPECT_FALSE(shipped[i].site == shipped[j].site &&
                   shipped[i].offset == shipped[j].offset)
          << shipped[i].name << " " << shipped[j].name;
    }
  }
}

// Each enzyme alone cuts a small sequence where its notation says: the site
// between runs of N (which no site matches), the pieces at the ends counted.
TEST(EnzymeList, EachShippedEnzymeCutsASmallSequenceWhereItsNotationSays) {
  const std::vector<ScreenEnzyme>& shipped = shippedEnzymes();
  const std::string path =
      ::testing::TempDir() + "cuts-" + std::to_string(::getpid()) + ".fa";
  {
    std::ofstream file(path, std::ios::binary);
    for (const ScreenEnzyme& enzyme : shipped) {
      file << ">" << enzyme.name << "\nNNNNNNN" << enzyme.site
           << "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\n";
    }
  }
  for (const ScreenEnzyme& enzyme : shipped) {
    SCOPED_TRACE(enzyme.name);
    ScreenSettings settings;
    settings.enzymes = {enzyme};
    settings.pairs = {PairSpec{0, -1}};
    settings.includeEnds = true;
    ScreenEngine* engine = createScreenEngine(settings);
    GenomeTotals totals;
    std::string reason;
    ASSERT_TRUE(screenGenome(*engine, path, nullptr, totals, reason));
    const PairCounts& counts = pairCounts(*engine, 0);
    // Each record of another enzyme may hold this one's site too; only this
    // enzyme's own record is checked: its two pieces are 7 + cut and the rest.
    const std::string& notation = kPublished.at(enzyme.name);
    const size_t cut = 7 + notation.find('^');
    EXPECT_GE(counts.histogram[cut], 1u);
    destroyScreenEngine(engine);
  }
}

TEST(EnzymeList, FileRowsAndFaults) {
  std::vector<ScreenEnzyme> enzymes;
  std::string error;
  ASSERT_TRUE(parseEnzymeText(
      "name\tsite\toffset\r\n# mine\n\nMyI\tgaattc\t1\r\nYoI ACGT 4\n", enzymes,
      error))
      << error;
  ASSERT_EQ(enzymes.size(), 2u);
  EXPECT_EQ(enzymes[0].site, "GAATTC");
  EXPECT_EQ(enzymes[1].offset, 4);
  const struct {
    const char* text;
    const char* error;
  } faults[] = {
      {"", "1: the file has no header"},
      {"enzyme site cut\n", "1: the first line is the header"},
      {"name site offset\nA GAATTC\n", "2: a row has three fields"},
      {"name site offset\nA GA7TC 1\n", "2: the site \"GA7TC\" holds"},
      {"name site offset\nA GATC 32768\n", "2: the offset \"32768\""},
      {"name site offset\nA GATC -1\n", "2: the offset \"-1\""},
      {"name site offset\nA GATC 1x\n", "2: the offset \"1x\""},
      {"name site offset\nA/B GATC 1\n", "2: the name \"A/B\""},
      {"name site offset\n..x GATC 1\n", "2: the name \"..x\""},
      {"name site offset\nA GATC 1\na GATC 2\n",
       "3: the name a is given twice"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.text);
    enzymes.clear();
    EXPECT_FALSE(parseEnzymeText(fault.text, enzymes, error));
    EXPECT_EQ(error.rfind(fault.error, 0), 0u) << error;
  }
  std::string longSite =
      "name site offset\nA " + std::string(256, 'A') + " 1\n";
  EXPECT_FALSE(parseEnzymeText(longSite, enzymes, error));
  EXPECT_EQ(reverseComplement("GAATTCRN"), "NYGAATTC");
  EXPECT_EQ(findEnzyme(shippedEnzymes(), "ecori"), 0);
  EXPECT_EQ(closestNames(shippedEnzymes(), "EcoRJ")[0], "EcoRI");
}

}  // namespace
}  // namespace torvapex
