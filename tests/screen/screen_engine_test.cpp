// The screen's engine against the main program's engine (the table method)
// and against a plain model of the tube (every site on both strands), on
// random genomes and enzyme lists, and on the sample.

#include "screen/screen_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screen/engine_adapter.h"
#include "screen/enzyme_list.h"
#include "screen/report_file.h"
#include "screen/screen_models.h"
#include "support/gzip_maker.h"
#include "textio/gzip_input.h"
#include "textio/inflater.h"

namespace torvapex {
namespace {

// The process number keeps parallel test processes apart. Within one process the same stem gives
// the same path, so a later write replaces the earlier file.
std::string temporaryPath(const std::string& stem) {
  return ::testing::TempDir() + "screen-" + std::to_string(::getpid()) + "-" +
         stem;
}

// The stream is flushed and closed when it goes out of scope, so the file is complete before an
// engine opens it. Binary mode keeps the mixed line ends as generated.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// The report of `counts` as the screen writes it (the main report writer).
std::string reportText(const PairCounts& counts,
                       const std::vector<std::string>& names) {
  // Each call overwrites the same file, but the text is returned as a copy, so two calls in one
  // comparison do not disturb each other.
  const std::string path = temporaryPath("report.csv");
  std::string reason;
  EXPECT_TRUE(writeReportFile(path, counts, names, reason)) << reason;
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

// A random genome with what the reader must get right: lower case, N runs,
// every line end, empty and short lines, long lines, many records, text
// before the first header.
std::string randomGenome(std::mt19937& random, size_t records) {
  const char* ends[] = {"\n", "\r\n", "\r", "\n\r"};
  std::string genome;
  std::uniform_int_distribution<int> percent(0, 99);
  auto base = [&] {
    // Of 100 values, 3 give N, 12 give lower case and 85 give capitals. With so few N most sites
    // stay whole, and the lower case checks that sites are found whatever the case.
    const int p = percent(random);
    if (p < 3) return 'N';
    if (p < 15) return "acgt"[p % 4];
    return "ACGT"[p % 4];
  };
  // One line end serves most of the file, and about one line in ten draws its own below. A CR
  // followed by an empty line's LF then reads as a single end, a case the reader and the model
  // must settle alike.
  const std::string end = ends[percent(random) % 4];
  for (size_t r = 0; r < records; ++r) {
    // In about 30 of 100 genomes the first header is left out, so the sequence starts with no
    // record open.
    if (r > 0 || percent(random) < 70)
      genome += ">record " + std::to_string(r) + end;
    // From 0 to 11 lines: 0 leaves a header with no sequence, and so an empty record.
    const int lines = percent(random) % 12;
    const int width = 1 + percent(random) % 90;
    for (int l = 0; l < lines; ++l) {
      int length = width;
      // About 8 lines in 100 are empty, 8 have 0 to 3 bases and 4 have 200 to 893; the rest have
      // the record's width. Sites therefore often lie across one or several line ends.
      const int p = percent(random);
      if (p < 8)
        length = 0;
      else if (p < 16)
        length = percent(random) % 4;
      else if (p < 20)
        length = 200 + percent(random) * 7;
      for (int i = 0; i < length; ++i) genome += base();
      genome += percent(random) < 10 ? ends[percent(random) % 4] : end;
    }
  }
  return genome;
}

// Random enzymes with the cases that matter: shared prefixes, sites inside
// other sites, sites that overlap themselves, non-palindromic and long sites,
// offsets at 0, at the site's length and past it.
std::vector<ScreenEnzyme> randomEnzymes(std::mt19937& random, size_t count) {
  std::vector<ScreenEnzyme> enzymes;
  std::uniform_int_distribution<int> percent(0, 99);
  while (enzymes.size() < count) {
    ScreenEnzyme enzyme;
    enzyme.name = "E" + std::to_string(enzymes.size());
    const int p = percent(random);
    // The first enzyme has no earlier site to build on, so a value under 20 falls through to the
    // branch of repeated bases.
    if (p < 20 && !enzymes.empty()) {
      // Built from an earlier site: a prefix, an extension, a part.
      const std::string& other = enzymes[percent(random) % enzymes.size()].site;
      // From GAATTC the three ways give GAATTC and one more base, GAATT, or TTC. A site of one
      // base comes back unchanged from the last two, so two enzymes can share a site.
      const int how = percent(random) % 3;
      if (how == 0)
        enzyme.site = other + "ACGT"[percent(random) % 4];
      else if (how == 1)
        enzyme.site = other.substr(0, std::max<size_t>(1, other.size() - 1));
      else
        enzyme.site = other.substr(other.size() / 2);
    } else if (p < 30) {
      // Two to four times one base: AA occurs in AAAA at 0, 1 and 2, so a search that skips past
      // each match would lose cuts.
      enzyme.site =
          std::string(2 + percent(random) % 3, "ACGT"[percent(random) % 4]);
    } else {
      // Values 30 to 34 give sites of 9 to 12 bases, the others sites of 1 to 6. The short ones
      // occur often even in a small genome.
      const size_t length =
          p < 35 ? 9 + percent(random) % 4 : 1 + percent(random) % 6;
      for (size_t i = 0; i < length; ++i)
        enzyme.site += "ACGT"[percent(random) % 4];
    }
    const int q = percent(random);
    const int length = static_cast<int>(enzyme.site.size());
    // A quarter cut before the site and a quarter right after it. Values 50 to 59 cut 1 to 5 bases
    // past it: a site of 4 with q = 53 gets 4 + 1 + 3 = 8. The rest fall anywhere from 0 to the
    // length.
    enzyme.offset = q < 25   ? 0
                    : q < 50 ? length
                    : q < 60 ? length + 1 + q % 5
                             : q % (length + 1);
    enzymes.push_back(enzyme);
  }
  return enzymes;
}

// The counts stand in the order of settings.pairs, so index p means the same pair in both.
struct ScreenRun {
  std::vector<PairCounts> counts;
  GenomeTotals totals;
};

// Takes one engine through its whole life. The counts are collected before the engine is
// destroyed, and a failed screen is only recorded, so the engine is still released; a fatal
// assertion could not be used here, as it needs a function that returns nothing.
ScreenRun runScreen(const std::string& path, const ScreenSettings& settings) {
  ScreenEngine* engine = createScreenEngine(settings);
  ScreenRun run;
  std::string reason;
  EXPECT_TRUE(screenGenome(*engine, path, nullptr, run.totals, reason))
      << reason;
  for (size_t i = 0; i < settings.pairs.size(); ++i) {
    run.counts.push_back(pairCounts(*engine, i));
  }
  destroyScreenEngine(engine);
  return run;
}

// Sums every fragment of one category, whatever its length. The histogram holds the categories one
// after another, each with limit entries, so length l of category 1 is at limit + l; longCount
// adds the fragments that have no entry there.
uint64_t allOf(const PairCounts& counts, int category) {
  uint64_t total = counts.longCount[category];
  for (size_t l = 0; l < counts.limit; ++l) {
    total += counts.histogram[static_cast<size_t>(category) * counts.limit + l];
  }
  return total;
}

// With bins of one base each length up to the maximum has its own column, so a cut misplaced by a
// single base changes the report. Longer fragments show only in the overflow column's count and
// sums.
CountSettings exactBins(int32_t most) {
  CountSettings settings;
  settings.bins = true;
  settings.binSize = 1;
  settings.maxFragmentLength = most;
  settings.windowMin = 3;
  settings.windowMax = 40;
  return settings;
}

// Runs the 16 pairs of each round through one engine and holds each report against a separate run
// of the main program. The fixed seed makes a failing round come back when the test is run again.
TEST(ScreenTable, EqualsTheMainProgramOnRandomGenomes) {
  std::mt19937 random(20240601);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = temporaryPath("table.fa");
    writeFile(path, randomGenome(random, 1 + round % 9));
    ScreenSettings settings;
    settings.method = ScreenMethod::kTable;
    settings.enzymes = randomEnzymes(random, 4);
    // The small maximum of 7 sends most fragments of an ordinary site to the overflow bin, while
    // 300 gives them exact columns.
    settings.counts = exactBins(round % 2 == 0 ? 300 : 7);
    settings.threads = 1 + round % 3;
    // Batches of 16 bytes are shorter than many lines, so sites and fragments cross from batch to
    // batch. Thread count and batch size both follow round % 3: one thread goes with 16 bytes, two
    // with 300 and three with 1 << 20.
    settings.batchBytes = round % 3 == 0 ? 16 : round % 3 == 1 ? 300 : 1 << 20;
    settings.plainSearch = round % 4 == 1;
    for (int i = 0; i < 4; ++i) {
      // A second index of -1 stands for a digest with one enzyme. Both orders of two enzymes are
      // listed, since the table method's result depends on the order.
      settings.pairs.push_back(PairSpec{i, -1});
      for (int j = 0; j < 4; ++j) {
        if (i != j) settings.pairs.push_back(PairSpec{i, j});
      }
    }
    const ScreenRun run = runScreen(path, settings);
    for (size_t p = 0; p < settings.pairs.size(); ++p) {
      const PairSpec& pairSpec = settings.pairs[p];
      // The rows keep the pair's order, because the main program's result depends on it too.
      std::vector<ScreenEnzyme> rows{
          settings.enzymes[static_cast<size_t>(pairSpec.first)]};
      std::vector<std::string> names{rows[0].name};
      if (pairSpec.second >= 0) {
        rows.push_back(settings.enzymes[static_cast<size_t>(pairSpec.second)]);
        names.push_back(rows[1].name);
      }
      std::string expected;
      ASSERT_TRUE(runMainDigestion(path, rows, settings.counts.binSize,
                                   settings.counts.maxFragmentLength,
                                   temporaryPath("main.csv"), expected));
      // Comparing whole reports covers the headings, the counts and the sums at once. The first
      // difference ends the test, and its message gives the sites and offsets needed to repeat the
      // case.
      ASSERT_EQ(reportText(run.counts[p], names), expected)
          << "pair " << names[0] << " " << rows[0].site << "/" << rows[0].offset
          << (rows.size() > 1
                  ? " + " + rows[1].site + "/" + std::to_string(rows[1].offset)
                  : "");
    }
  }
}

// The engine reads the genome from the file while the model works on the same text in memory, so
// reading, searching and classifying are all compared.
TEST(ScreenTube, EqualsThePlainModelOnRandomGenomes) {
  std::mt19937 random(777);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = temporaryPath("tube.fa");
    const std::string genome = randomGenome(random, 1 + round % 7);
    writeFile(path, genome);
    ScreenSettings settings;
    settings.enzymes = randomEnzymes(random, 4);
    settings.counts = exactBins(round % 2 == 0 ? 500 : 9);
    // The end pieces are counted in every third round, the same rounds that use batches of 8
    // bytes, so a record's first and last pieces are put together from many batches.
    settings.includeEnds = round % 3 == 0;
    // Threads follow round % 4 and batches round % 3, so every combination of the two comes up
    // within twelve rounds.
    settings.threads = 1 + round % 4;
    settings.batchBytes = round % 3 == 0 ? 8 : round % 3 == 1 ? 200 : 1 << 20;
    settings.plainSearch = round % 4 == 2;
    for (int i = 0; i < 4; ++i) {
      settings.pairs.push_back(PairSpec{i, -1});
      for (int j = 0; j < 4; ++j) {
        if (i != j) settings.pairs.push_back(PairSpec{i, j});
      }
    }
    const ScreenRun run = runScreen(path, settings);
    const std::vector<std::string> records = modelRecords(genome);
    for (size_t p = 0; p < settings.pairs.size(); ++p) {
      const PairSpec& pairSpec = settings.pairs[p];
      std::vector<const ScreenEnzyme*> pair{
          &settings.enzymes[static_cast<size_t>(pairSpec.first)]};
      if (pairSpec.second >= 0)
        pair.push_back(&settings.enzymes[static_cast<size_t>(pairSpec.second)]);
      const PairCounts expected =
          modelTube(records, pair, settings.counts, settings.includeEnds);
      // Both reports get the same names, even for a single enzyme, so only the counts can make
      // them differ.
      const std::vector<std::string> names{"a", "b"};
      ASSERT_EQ(reportText(run.counts[p], names), reportText(expected, names))
          << "pair " << pair[0]->site << "/" << pair[0]->offset
          << (pair.size() > 1 ? " + " + pair[1]->site + "/" +
                                    std::to_string(pair[1]->offset)
                              : "");
    }
  }
}

// The sample, as shipped (70-column lines) and as one line per record.
std::string sampleText() {
  // If the sample cannot be opened this yields an empty string and no error; the fixed counts
  // below then fail.
  std::ifstream file(std::string(TORVAPEX_SOURCE_DIR) + "/data/kelbrant.fa",
                     std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

// Joins the sequence lines of each record and keeps the headers on their own lines: >a, AC, GT,
// >b, TT becomes >a, ACGT, >b, TT. The bases are unchanged, so a difference in counts can only
// come from the line width.
std::string oneLinePerRecord(const std::string& genome) {
  std::string result;
  size_t at = 0;
  while (at < genome.size()) {
    size_t end = genome.find('\n', at);
    // A last line without LF runs to the end of the text, and at = end + 1 then ends the loop.
    if (end == std::string::npos) end = genome.size();
    std::string line = genome.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') {
      // The sequence before this header is still an open line and must be closed first. At the
      // first header there is nothing to close.
      if (!result.empty()) result += '\n';
      result += line + '\n';
    } else {
      result += line;
    }
    at = end + 1;
  }
  return result + '\n';
}

TEST(ScreenTable, SampleGivesTheMainProgramsDependenceOnOrderAndLineWidth) {
  const ScreenEnzyme nlaIII{"NlaIII", "CATG", 4};
  const ScreenEnzyme mluCI{"MluCI", "AATT", 0};
  ScreenSettings settings;
  settings.method = ScreenMethod::kTable;
  settings.enzymes = {nlaIII, mluCI};
  // The same two enzymes in both orders, so that one run shows what the order changes.
  settings.pairs = {PairSpec{0, 1}, PairSpec{1, 0}};
  const std::string lines = temporaryPath("kelbrant.fa");
  const std::string oneLine = temporaryPath("kelbrant-one-line.fa");
  writeFile(lines, sampleText());
  writeFile(oneLine, oneLinePerRecord(sampleText()));
  const ScreenRun asShipped = runScreen(lines, settings);
  const ScreenRun asOneLine = runScreen(oneLine, settings);
  // The first two numbers differ by line width alone, 152 against 1, and the first and third by
  // order alone, 152 against 136. They pin the main program's behaviour, so a change here means
  // that the table method no longer follows it.
  EXPECT_EQ(allOf(asShipped.counts[0], kDifferentFragment), 152u);
  EXPECT_EQ(allOf(asOneLine.counts[0], kDifferentFragment), 1u);
  EXPECT_EQ(allOf(asShipped.counts[1], kDifferentFragment), 136u);
  // The window of the plot tool's sums of the main program's report.
  const PairSummary window = summarisePair(asShipped.counts[0]);
  EXPECT_EQ(window.windowFragments[kDifferentFragment], 7u);
  EXPECT_EQ(window.windowBases[kDifferentFragment], 2387);
  EXPECT_EQ(window.windowFragments[kSameFragment], 8u);
  EXPECT_EQ(window.windowBases[kSameFragment], 2828);
  // The tube does not depend on either.
  settings.method = ScreenMethod::kTube;
  const ScreenRun tubeLines = runScreen(lines, settings);
  const ScreenRun tubeOneLine = runScreen(oneLine, settings);
  const std::vector<std::string> names{"a", "b"};
  EXPECT_EQ(reportText(tubeLines.counts[0], names),
            reportText(tubeOneLine.counts[0], names));
  // In either order, but where the two cut one place (CATG^AATT), that cut
  // is the first enzyme's.
  EXPECT_NE(allOf(tubeLines.counts[0], kDifferentFragment),
            allOf(tubeLines.counts[1], kDifferentFragment));
  // Both enzymes cut after their first G, but the bases after the cut are AATTC for one and GATCC
  // for the other, so they can never cut the same place and the order makes no difference.
  settings.enzymes = {ScreenEnzyme{"EcoRI", "GAATTC", 1},
                      ScreenEnzyme{"BamHI", "GGATCC", 1}};
  const ScreenRun noSharedCut = runScreen(lines, settings);
  EXPECT_EQ(reportText(noSharedCut.counts[0], names),
            reportText(noSharedCut.counts[1], names));
  EXPECT_EQ(asShipped.totals.characters, 48502);
}

TEST(ScreenEngine, CompressedGenomeGivesThePlainGenomesCounts) {
  const std::string plain = temporaryPath("plain.fa");
  writeFile(plain, sampleText());
  const std::string gz = temporaryPath("sample.fa.gz");
  writeFile(gz, gzipMembers(sampleText(), {1000, 20000}));
  ScreenSettings settings;
  settings.enzymes = {ScreenEnzyme{"NlaIII", "CATG", 4},
                      ScreenEnzyme{"MluCI", "AATT", 0}};
  settings.pairs = {PairSpec{0, 1}};
  settings.counts = exactBins(1000);
  const std::vector<std::string> names{"a", "b"};
  // The two methods are held to their own plain result and not to each other, as their counts may
  // differ.
  for (ScreenMethod method : {ScreenMethod::kTube, ScreenMethod::kTable}) {
    settings.method = method;
    EXPECT_EQ(reportText(runScreen(plain, settings).counts[0], names),
              reportText(runScreen(gz, settings).counts[0], names));
  }
}

TEST(ScreenEngine, CompressedGenomeDecodedOnTheEnginesThreads) {
  // As many engine threads as processors: every piece of the gzip member is
  // decoded on them, between their batches' tasks; the counts are the plain
  // genome's, and damage still names its byte.
  std::mt19937 random(31);
  const std::string text = randomGenome(random, 3000);
  const std::string plain = temporaryPath("lent.fa");
  writeFile(plain, text);
  const std::string member = gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY);
  const std::string gz = temporaryPath("lent.fa.gz");
  writeFile(gz, member);
  const std::string damaged = temporaryPath("lent-damaged.fa.gz");
  // Cutting the member to two thirds leaves it without an end, so decoding must run out of input
  // at the last byte of the file.
  writeFile(damaged, member.substr(0, member.size() * 2 / 3));
  // This setting is given to no engine, so it outlasts the loop and is set back to 0 at the end.
  // The checks between do not stop the test on failure, so that last step is still reached.
  setGzipPieceStretch(20000);
  ScreenSettings settings;
  settings.enzymes = {ScreenEnzyme{"NlaIII", "CATG", 4},
                      ScreenEnzyme{"MluCI", "AATT", 0},
                      ScreenEnzyme{"MseI", "TTAA", 1}};
  settings.pairs = {PairSpec{0, 1}, PairSpec{1, 2}, PairSpec{0, 2}};
  settings.counts = exactBins(1000);
  // hardware_concurrency may return 0 when the number is not known, and the engine still needs one
  // thread.
  settings.threads =
      std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const std::vector<std::string> names{"a", "b"};
  for (ScreenMethod method : {ScreenMethod::kTube, ScreenMethod::kTable}) {
    settings.method = method;
    const ScreenRun expected = runScreen(plain, settings);
    // The engine is handled here and not through runScreen, because its times are read after the
    // run and the damaged genome then goes through the same engine.
    ScreenEngine* engine = createScreenEngine(settings);
    GenomeTotals totals;
    std::string reason;
    EXPECT_TRUE(screenGenome(*engine, gz, nullptr, totals, reason)) << reason;
    EXPECT_EQ(expected.totals.characters, totals.characters);
    // The counts are compared before the damaged genome is screened, while the engine still holds
    // the good run's results.
    for (size_t i = 0; i < settings.pairs.size(); ++i) {
      EXPECT_EQ(reportText(expected.counts[i], names),
                reportText(pairCounts(*engine, i), names));
    }
    // Time spent decoding on the engine's threads is expected only if the inflater can resume;
    // otherwise just the counts are checked.
    if (inflaterResumes()) {
      EXPECT_GT(screenTimes(*engine).decoding, 0.0);
    }
    EXPECT_FALSE(screenGenome(*engine, damaged, nullptr, totals, reason));
    EXPECT_EQ(reason, "damaged compressed data at byte " +
                          std::to_string(member.size() * 2 / 3));
    destroyScreenEngine(engine);
  }
  setGzipPieceStretch(0);
}

TEST(ScreenEngine, DamagedCompressedGenomeNamesTheByte) {
  const std::string gz = temporaryPath("damaged.fa.gz");
  std::string bytes = gzipMember(sampleText());
  // The 100 bytes take away the member's 8-byte trailer and the end of its compressed data as
  // well, so the fault shows in decoding and not only in the checksum.
  bytes.resize(bytes.size() - 100);  // cut short inside the member
  writeFile(gz, bytes);
  ScreenSettings settings;
  settings.enzymes = {ScreenEnzyme{"NlaIII", "CATG", 4},
                      ScreenEnzyme{"MluCI", "AATT", 0}};
  settings.pairs = {PairSpec{0, 1}};
  ScreenEngine* engine = createScreenEngine(settings);
  GenomeTotals totals;
  std::string reason;
  EXPECT_FALSE(screenGenome(*engine, gz, nullptr, totals, reason));
  EXPECT_EQ(reason,
            "damaged compressed data at byte " + std::to_string(bytes.size()));
  // The same engine and reason are used again after a failure, so the new reason must replace the
  // old one.
  EXPECT_FALSE(screenGenome(*engine, temporaryPath("missing.fa"), nullptr,
                            totals, reason));
  EXPECT_EQ(reason, "no such file");
  destroyScreenEngine(engine);
}

}  // namespace
}  // namespace torvapex
