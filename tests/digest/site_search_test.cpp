#include "digest/site_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "driver/working_parameters.h"

namespace torvapex {

// Shown for the parameter of a failing test.
void PrintTo(SearchLevel level, std::ostream* out);

namespace {

struct Row {
  std::string site;
  int32_t siteCutOffset;
};

WorkingParameters parametersWith(const std::vector<Row>& rows) {
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.enzymeCount = static_cast<int16_t>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EnzymeEntry& entry = parameters.enzymes.row(static_cast<int>(i) + 1);
    entry.site = rows[i].site;
    entry.siteCutOffset = rows[i].siteCutOffset;
    deriveSecondStrand(entry);
  }
  return parameters;
}

struct Cut {
  int64_t position;
  int row;  // 1-based table row
  bool operator==(const Cut& other) const {
    return position == other.position && row == other.row;
  }
};

std::string describe(const std::vector<Cut>& cuts) {
  std::string text;
  for (const Cut& cut : cuts) {
    if (!text.empty()) text += ' ';
    text += std::to_string(cut.position) + ":" + std::to_string(cut.row);
  }
  return text;
}

// The engine under test, run over lines as the reader hands them on: a line
// that begins with '>' starts a record, every other line is scanned as it
// stands.
class Engine {
 public:
  explicit Engine(const WorkingParameters& parameters)
      : parameters_(parameters) {
    resetDistribution(distribution_, 1, 32767);
    prepareScan(state_, digestSettings(parameters_), counter_, distribution_);
    resetFragments(counter_);
  }

  void feed(const std::string& line) {
    if (!line.empty() && line[0] == '>') {
      charactersRead_ = 0;
      resetScan(state_);
      resetFragments(counter_);
      return;
    }
    charactersRead_ += static_cast<int64_t>(line.size());
    char* destination = beginLine(state_, line.size());
    std::copy(line.begin(), line.end(), destination);
    scanWindowObserved(state_, line.size(), charactersRead_, &Engine::observe,
                       this);
  }

  void feedAll(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) feed(line);
  }

  const std::vector<Cut>& cuts() const { return cuts_; }
  const CutScanState& state() const { return state_; }
  const LengthDistribution& distribution() const { return distribution_; }

 private:
  static void observe(void* context, int64_t cutPosition,
                      const EnzymeEntry& entry) {
    Engine* self = static_cast<Engine*>(context);
    int row = 0;
    for (int number = 1; number <= self->parameters_.enzymeCount; ++number) {
      if (&self->parameters_.enzymes.row(number) == &entry) row = number;
    }
    self->cuts_.push_back(Cut{cutPosition, row});
  }

  const WorkingParameters& parameters_;
  LengthDistribution distribution_;
  FragmentCounter counter_;
  CutScanState state_;
  int64_t charactersRead_ = 0;
  std::vector<Cut> cuts_;
};

std::vector<Cut> cutsOf(const std::vector<Row>& rows,
                        const std::vector<std::string>& lines) {
  const WorkingParameters parameters = parametersWith(rows);
  Engine engine(parameters);
  engine.feedAll(lines);
  return engine.cuts();
}

// A deliberately plain model of the search: the window is a std::string built
// afresh for every line, cut from the front with erase, and searched with find.
class Reference {
 public:
  explicit Reference(const WorkingParameters& parameters)
      : parameters_(parameters) {}

  void feed(const std::string& line) {
    if (!line.empty() && line[0] == '>') {
      charactersRead_ = 0;
      carried_.clear();
      consumed_ = 0;
      return;
    }
    charactersRead_ += static_cast<int64_t>(line.size());
    std::string window = carried_ + line;
    for (int k = 1; k <= parameters_.enzymeCount; ++k) {
      const EnzymeEntry& entry = parameters_.enzymes.row(k);
      // An empty site with outer offset 0 would cut at 0 for ever: no sites.
      if (entry.site.empty() && entry.outerCutOffset == 0) continue;
      for (;;) {
        int64_t pos = 0;
        if (!window.empty()) {
          const size_t found = window.find(entry.site);
          pos =
              found == std::string::npos ? 0 : static_cast<int64_t>(found) + 1;
        }
        if (pos == 0) break;
        const int64_t cut = pos + entry.outerCutOffset - 1;
        cuts_.push_back(Cut{consumed_ + cut, k});
        window.erase(
            0, static_cast<size_t>(std::min<int64_t>(cut, window.size())));
        consumed_ += cut;
      }
    }
    const int64_t unconsumed = charactersRead_ - consumed_;
    if (unconsumed > static_cast<int64_t>(line.size())) {
      consumed_ = charactersRead_ - static_cast<int64_t>(line.size());
      carried_ = line;
    } else {
      carried_ = window;
    }
  }

  const std::vector<Cut>& cuts() const { return cuts_; }
  const std::string& carried() const { return carried_; }
  int64_t consumed() const { return consumed_; }

 private:
  const WorkingParameters& parameters_;
  std::string carried_;
  int64_t consumed_ = 0;
  int64_t charactersRead_ = 0;
  std::vector<Cut> cuts_;
};

// Feeds `line` to both and tells whether they still agree on every cut, the
// carried text and the consumed count; `history` (the lines so far, each cut
// to `shown` bytes, the last `kept` bytes of them) names the case on failure.
testing::AssertionResult FeedBoth(Engine& engine, Reference& reference,
                                  const std::string& line, std::string& history,
                                  size_t shown, size_t kept, int trial) {
  engine.feed(line);
  reference.feed(line);
  history += (line.size() > shown ? line.substr(0, shown) + "..." : line) + "|";
  if (history.size() > kept) history.erase(0, history.size() - kept);
  if (!(engine.cuts() == reference.cuts())) {
    return testing::AssertionFailure()
           << "trial " << trial << ", lines " << history << "\ncuts "
           << describe(engine.cuts()) << "\nwanted "
           << describe(reference.cuts());
  }
  if (std::string(carriedText(engine.state())) != reference.carried()) {
    return testing::AssertionFailure()
           << "trial " << trial << ", lines " << history << "\ncarried "
           << carriedText(engine.state()) << "\nwanted " << reference.carried();
  }
  if (engine.state().consumed != reference.consumed()) {
    return testing::AssertionFailure()
           << "trial " << trial << ", lines " << history << "\nconsumed "
           << engine.state().consumed << "\nwanted " << reference.consumed();
  }
  return testing::AssertionSuccess();
}

// Every test runs at each search level, so that the plain code is checked as
// well as the vector code; a level the processor lacks is skipped.
class SiteSearch : public testing::TestWithParam<SearchLevel> {
 protected:
  void SetUp() override {
    if (setSearchLevel(GetParam()) != GetParam()) {
      GTEST_SKIP() << "the processor does not run this search level";
    }
  }
  void TearDown() override { setSearchLevel(bestSearchLevel()); }
};

INSTANTIATE_TEST_SUITE_P(EveryLevel, SiteSearch,
                         testing::Values(SearchLevel::kPlain,
                                         SearchLevel::kSse2, SearchLevel::kAvx2,
                                         SearchLevel::kAvx512,
                                         SearchLevel::kNeon),
                         [](const testing::TestParamInfo<SearchLevel>& info) {
                           return std::string(searchLevelName(info.param));
                         });

TEST_P(SiteSearch, CutsOfSmallRecords) {
  const std::vector<Row> defaults = {{"CATG", 4}, {"AATT", 0}};
  const std::vector<Row> reversed = {{"AATT", 0}, {"CATG", 4}};
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> lines;
    const char* cuts;  // "position:row ..."
  };
  const Case cases[] = {
      {"one site of each row", defaults, {"CATGAAAAAATTCC"}, "4:1 12:2"},
      {"row 1 consumes the AATT before its site",
       defaults,
       {"AATTGGCATGCC"},
       "10:1"},
      {"the other table order finds both",
       reversed,
       {"AATTGGCATGCC"},
       "4:1 10:2"},
      {"repeated site", defaults, {"CATGCATG"}, "4:1 8:1"},
      {"no site", defaults, {"GGGGCCCC", "TTTT"}, ""},
      {"site split across two lines: cut at the G",
       defaults,
       {"AAACA", "TGAAA"},
       "7:1"},
      {"split after a cut in the first line",
       defaults,
       {"CATGGGCA", "TGA"},
       "4:1 10:1"},
      {"an empty line drops the carried text",
       defaults,
       {"AAACA", "", "TGAAA"},
       ""},
      {"a header drops the carried text and restarts the positions",
       defaults,
       {"AAACA", ">next", "TGCATG"},
       "6:1"},
      {"sites in the second record",
       defaults,
       {"CATG", ">b", "GGCATG", ">c", "AATT"},
       "4:1 6:1 4:2"},
      // CA with cut offset 8: outer offset 8, cut 7 characters after the site's
      // start, past the end of GGCA; the next line starts after the cut.
      {"a cut past the window's end",
       {{"CA", 8}},
       {"GGCA", "TTTTTTCAGG"},
       "10:1 24:1"},
      {"an empty site cuts every k characters",
       {{"", 3}, {"AATT", 0}},
       {"ACGTAATTAC", "ACGTA"},
       "3:1 6:1 9:1 12:1 15:1 18:1"},
      {"an empty site with offset 0 has no sites",
       {{"", 0}, {"CATG", 4}},
       {"CATGCATG"},
       "4:2 8:2"},
      {"a duplicate site never cuts",
       {{"CATG", 4}, {"CATG", 0}},
       {"CATGCATG", "CATG"},
       "4:1 8:1 12:1"},
      {"only the given strand is searched",
       {{"GACGC", 0}},
       {"CGCAGTTGACGCAA"},
       "12:1"},
      {"overlapping sites after a cut inside the site",
       {{"AA", 1}},
       {"AAAA"},
       "1:1 2:1 3:1"},
      {"overlapping sites after a cut behind the site",
       {{"AA", 2}},
       {"AAAAA"},
       "2:1 4:1"},
      {"N matches only N", {{"CNG", 0}, {"CAG", 0}}, {"ACNGT"}, "4:1"},
      {"a site on one line of its own", defaults, {"CATG", "CATG"}, "4:1 8:1"},
      {"a site longer than the line, over three lines",
       defaults,
       {"C", "AT", "G"},
       ""},  // only the previous line is carried
      {"a one-byte site", {{"G", 1}}, {"AGGTG"}, "2:1 3:1 5:1"},
      {"an 8-byte site cut in its middle",
       {{"GCGGCCGC", 2}},
       {"AAGCGGCCGCAAGCGGCCGC"},
       "8:1 18:1"},
      {"a 20-byte site split across two lines",
       {{"ACGTACGTTTGGCCAAGGTT", 20}},
       {"GGACGTACGTTT", "GGCCAAGGTTCC"},
       "22:1"},
      // The first 20 bytes differ from the site only at their 18th byte.
      {"a 20-byte site after a near miss",
       {{"GATCGATCGATCGATCGATC", 20}},
       {"GATCGATCGATCGATCGTTCGATCGATCGATCGATCGATC"},
       "40:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(cutsOf(c.rows, c.lines)), c.cuts) << c.name;
  }
}

// A run's scan with its own counter and distribution, of the bin size and
// maximum of `parameters` (which must outlive it).
struct CountedScan {
  explicit CountedScan(const WorkingParameters& parameters) {
    resetDistribution(distribution, parameters.binSize,
                      parameters.maxFragmentLength);
    prepareScan(state, digestSettings(parameters), counter, distribution);
    resetFragments(counter);
  }
  CountedScan(const CountedScan&) = delete;  // the scan points at the others
  CountedScan& operator=(const CountedScan&) = delete;
  LengthDistribution distribution;
  FragmentCounter counter;
  CutScanState state;
};

TEST_P(SiteSearch, TheWorkedRecordIsCountedThroughTheCounter) {
  WorkingParameters parameters;
  setDefaults(parameters);
  CountedScan run(parameters);
  const LengthDistribution& distribution = run.distribution;
  CutScanState& state = run.state;
  scanLine(state, "CATGAAAAAATTCC", 14);
  EXPECT_EQ(distribution.counts[0][Same], 1);
  EXPECT_EQ(distribution.counts[1][Different], 1);
  EXPECT_EQ(distribution.lengthSums[0][Same], 4);
  EXPECT_EQ(distribution.lengthSums[0][All], 4);
  EXPECT_EQ(distribution.lengthSums[1][Different], 8);
  EXPECT_EQ(distribution.lengthSums[1][All], 8);
  int32_t totalCount = 0;
  int64_t totalSum = 0;
  for (size_t b = 0; b < distribution.counts.size(); ++b) {
    totalCount +=
        distribution.counts[b][Same] + distribution.counts[b][Different];
    totalSum += distribution.lengthSums[b][All];
  }
  EXPECT_EQ(totalCount, 2);
  EXPECT_EQ(totalSum, 12);
  // The last two characters are carried, not counted.
  EXPECT_EQ(carriedText(state), "CC");
  EXPECT_EQ(state.consumed, 12);
}

// A previous cut that the counter got from elsewhere (another entry than the
// rows', here through addCut) is classified by comparing its site with the
// next cut's, also once a window without cuts lies between them and the rows
// all have places in the shared pass.
TEST_P(SiteSearch, APreviousCutFromOutsideTheScanIsClassifiedByItsSite) {
  const struct {
    const char* site;
    FragmentCategory category;
  } cases[] = {{"CATG", Same}, {"GGGG", Different}};
  // Rows that the all-rows search takes, and fewer, searched on their own.
  const std::vector<Row> tables[] = {
      {{"CATG", 4}, {"AATT", 0}, {"GGCC", 2}, {"TTAA", 1}},
      {{"CATG", 4}, {"AATT", 0}}};
  for (const std::vector<Row>& table : tables) {
    for (const auto& test : cases) {
      SCOPED_TRACE(std::string(test.site) + ", rows " +
                   std::to_string(table.size()));
      const WorkingParameters parameters = parametersWith(table);
      CountedScan run(parameters);
      scanLine(run.state, "CATGAAAAAAAAAAAAAAAA", 20);  // a cut at 4 by row 1
      EnzymeEntry other;
      other.site = test.site;
      deriveSecondStrand(other);
      addCut(run.counter, run.distribution, 10, other);
      scanLine(run.state, "AAAAAAAAAAAAAAAAAAAA", 40);  // no cut
      scanLine(run.state, "AAAAAACATGAAAAAAAAAA", 60);  // a cut at 50 by row 1
      // The fragment from 11 to 50: 40 characters, bin 8.
      EXPECT_EQ(run.distribution.counts[8][test.category], 1);
      EXPECT_EQ(run.distribution.counts[8][1 - test.category], 0);
      EXPECT_EQ(run.counter.lastCut, 50);
    }
  }
}

// A scan and, beside it, the distribution and counter that addCut fills
// from the cuts expected, both for one run with the same settings.
struct ScanAndExpected {
  ScanAndExpected(const WorkingParameters& parameters, int32_t binSize,
                  int32_t maximum) {
    resetDistribution(scanned, binSize, maximum);
    resetDistribution(expected, binSize, maximum);
    prepareScan(state, digestSettings(parameters), counter, scanned);
    startRecord();
  }
  void startRecord() {
    resetScan(state);
    resetFragments(counter);
    resetFragments(expectedCounter);
  }
  ScanAndExpected(const ScanAndExpected&) = delete;  // the scan points at them
  ScanAndExpected& operator=(const ScanAndExpected&) = delete;
  LengthDistribution scanned, expected;
  FragmentCounter counter, expectedCounter;
  CutScanState state;
};

// The scan counts each cut with a category and a bin prepared per run (a
// table of the rows' classification, a division by multiplication); the
// counts must be those of addCut on the same cuts, for every bin size.
TEST_P(SiteSearch, CountsAreThoseOfAddCutAtEveryBinSize) {
  struct Seen {
    std::vector<std::pair<int64_t, const EnzymeEntry*>> cuts;
    static void observe(void* context, int64_t position,
                        const EnzymeEntry& entry) {
      static_cast<Seen*>(context)->cuts.emplace_back(position, &entry);
    }
  };
  // Sites that classify every way: two rows with one site, a site that is the
  // second site of another row, an empty site. The second table has only
  // sites that the all-rows search takes at once (no empty site); the third
  // has as few rows as are searched on their own, all with short sites.
  const std::vector<Row> tables[] = {
      {{"CATG", 4}, {"AATT", 0}, {"CATG", 2}, {"TTAA", 1}, {"GC", 1}, {"", 9}},
      {{"CATG", 4},
       {"AATT", 0},
       {"CATG", 2},
       {"TTAA", 1},
       {"GC", 1},
       {"GAATTC", 1},
       {"T", 3}},
      {{"CATG", 4}, {"TTAA", 1}, {"CATG", 2}}};
  std::mt19937 random(7);
  std::vector<std::string> lines;
  for (int l = 0; l < 400; ++l) {
    std::string line;
    if (l % 37 == 0) {
      line = ">r";
    } else if (l % 53 == 0) {
      line.clear();
    } else {
      const size_t length = 20 + random() % 200;
      for (size_t i = 0; i < length; ++i) line += "ACGTTTAAN"[random() % 9];
    }
    lines.push_back(line);
  }
  // Then lines without any site between the others, so that windows are
  // dropped and the next cut ends a fragment longer than its window.
  for (int l = 0; l < 150; ++l) {
    std::string line(60 + random() % 80, 'N');
    if (l % 3 != 0) {
      for (char& c : line) c = "ACGTTTAAN"[random() % 9];
    }
    lines.push_back(line);
  }
  for (const std::vector<Row>& table : tables) {
    const WorkingParameters parameters = parametersWith(table);
    for (const int32_t binSize : {1, 2, 3, 5, 7, 64, 1000, 32767}) {
      for (const int32_t maximum : {1, 5, 100, 1000, 32767}) {
        SCOPED_TRACE("rows " + std::to_string(table.size()) + ", bin size " +
                     std::to_string(binSize) + ", maximum " +
                     std::to_string(maximum));
        ScanAndExpected run(parameters, binSize, maximum);
        CutScanState& state = run.state;
        int64_t charactersRead = 0;
        for (const std::string& line : lines) {
          if (!line.empty() && line[0] == '>') {
            charactersRead = 0;
            run.startRecord();
            continue;
          }
          charactersRead += static_cast<int64_t>(line.size());
          char* destination = beginLine(state, line.size());
          std::copy(line.begin(), line.end(), destination);
          Seen seen;
          scanWindowObserved(state, line.size(), charactersRead, &Seen::observe,
                             &seen);
          for (const auto& [position, entry] : seen.cuts) {
            addCut(run.expectedCounter, run.expected, position, *entry);
          }
        }
        EXPECT_EQ(run.scanned.counts, run.expected.counts);
        EXPECT_EQ(run.scanned.lengthSums, run.expected.lengthSums);
        EXPECT_EQ(run.counter.lastCut, run.expectedCounter.lastCut);
        EXPECT_EQ(run.counter.lastCutSite, run.expectedCounter.lastCutSite);
      }
    }
  }
}

TEST_P(SiteSearch, CarriedTextAndConsumedAfterEachLine) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> lines;
    const char* carried;
    int64_t consumed;
  };
  const std::vector<Row> defaults = {{"CATG", 4}, {"AATT", 0}};
  const Case cases[] = {
      {"what is left after the last cut", defaults, {"GGCATGTTA"}, "TTA", 6},
      {"a line without cuts is carried whole", defaults, {"GGCA"}, "GGCA", 0},
      {"the text before the line is dropped",
       defaults,
       {"GGCA", "TT"},
       "TT",
       4},
      {"an empty line carries nothing", defaults, {"GGCA", ""}, "", 4},
      {"a cut past the end leaves nothing", {{"CA", 8}}, {"GGCA"}, "", 10},
      {"the next line after a cut past the end",
       {{"CA", 8}},
       {"GGCA", "TTT"},
       "TTT",
       10},
      {"carried from the cut into the line",
       defaults,
       {"GGCA", "TGTT"},
       "TT",
       6},
  };
  for (const Case& c : cases) {
    const WorkingParameters parameters = parametersWith(c.rows);
    Engine engine(parameters);
    engine.feedAll(c.lines);
    EXPECT_EQ(carriedText(engine.state()), c.carried) << c.name;
    EXPECT_EQ(engine.state().consumed, c.consumed) << c.name;
  }
}

TEST_P(SiteSearch, LongLinesGrowTheWindowAndKeepTheCarriedText) {
  const std::vector<Row> defaults = {{"CATG", 4}, {"AATT", 0}};
  const std::string first = std::string(5000, 'G') + "CA";
  const std::string second = "TG" + std::string(200000, 'C') + "CATG";
  EXPECT_EQ(describe(cutsOf(defaults, {first, second})), "5004:1 205008:1");
}

TEST_P(SiteSearch, FindSiteFindsTheFirstWholeOccurrence) {
  struct Case {
    std::string text;
    std::string site;
    size_t from;
    int found;  // offset in text, -1 for none
  };
  const std::string twenty = "ACGTACGTACGTACGTACGT";
  const std::string a40(40, 'A');
  const Case cases[] = {
      {"CATG", "CATG", 0, 0},
      {"CATG", "ATG", 0, 1},
      {"CATG", "CATGA", 0, -1},
      {"CACATG", "CATG", 0, 2},
      {"CATGCATG", "CATG", 1, 4},
      {"CATGCATG", "CATG", 5, -1},
      {"GGGC", "C", 0, 3},
      {"", "C", 0, -1},
      {"CCCCCATG", "CCATG", 0, 3},
      {"CATG", "G", 3, 3},
      {"CATG", "G", 4, -1},
      {"GGGGGGGGGGGGGGGGGGGGCATGA", "CATGA", 0, 20},
      {a40 + twenty, twenty, 0, 40},
      {a40 + twenty, twenty, 41, -1},
      {a40 + twenty.substr(0, 19), twenty, 0, -1},
      // Equal in the first 16 bytes and the last two, not in the 17th.
      {"ACGTACGTACGTACGTTTGA", "ACGTACGTACGTACGTAAGA", 0, -1},
      // Equal in the first two and the last two bytes only.
      {"CAGGTGCATGTG", "CATGTG", 0, 6},
  };
  for (const Case& c : cases) {
    // Room past the end, as the window storage keeps it, filled with the site
    // so that a hit that runs past the end would be seen.
    std::string buffer = c.text;
    while (buffer.size() < c.text.size() + kWindowSlack) buffer += c.site;
    const char* begin = buffer.data();
    const char* end = begin + c.text.size();
    const char* found =
        findSite(begin + c.from, end, c.site.data(), c.site.size());
    const int offset = found == nullptr ? -1 : static_cast<int>(found - begin);
    EXPECT_EQ(offset, c.found)
        << c.text << " / " << c.site << " from " << c.from;
  }
}

// Every site length that takes a different check (one byte, up to four, up to
// 16, beyond), at every place in windows of every length up to a few vector
// blocks, alone and after a near miss, against std::string_view::find.
TEST_P(SiteSearch, FindSiteAgreesWithAPlainSearchAtEveryPlace) {
  const std::string sites[] = {"T",
                               "TG",
                               "CTG",
                               "CATG",
                               "CAATG",
                               "CAGGTATG",
                               "CAGGTATGA",
                               "CAGGTATGACCTTGTG",
                               "CAGGTATGACCTTGTGA",
                               "CAGGTATGACCTTGTGAATTCG"};
  for (const std::string& site : sites) {
    // A near miss: the site with one inner byte changed (or, for sites of up
    // to two bytes, its first byte).
    std::string nearMiss = site;
    nearMiss[site.size() > 2 ? site.size() / 2 : 0] = 'N';
    for (size_t length = 0; length <= 100; ++length) {
      for (size_t place = 0; place <= length; ++place) {
        // `length` bytes of filler, the near miss right before `place` where
        // it fits, and the site at `place`, running on into the slack when the
        // window ends first; the rest of the slack holds more sites.
        std::string buffer(length, 'C');
        if (place >= site.size()) {
          buffer.replace(place - site.size(), site.size(), nearMiss);
        }
        buffer.resize(place);
        buffer += site;
        while (buffer.size() < length + kWindowSlack) buffer += site;
        const std::string_view text(buffer.data(), length);
        const char* begin = buffer.data();
        for (const size_t from : {size_t{0}, place - (place > 0), place}) {
          const char* found =
              findSite(begin + from, begin + length, site.data(), site.size());
          const size_t expected = text.find(site, from);
          const int64_t offset = found == nullptr ? -1 : found - begin;
          const int64_t wanted = expected == std::string_view::npos
                                     ? -1
                                     : static_cast<int64_t>(expected);
          ASSERT_EQ(offset, wanted)
              << "site " << site << ", window " << text << ", from " << from;
        }
      }
    }
  }
}

// The key test of the engine: random tables and random short lines, every cut
// position and row compared in order with the plain model, and the carried text
// and consumed count after every line. Sites run from empty to 20 bytes, lines
// get the table's sites and near misses of them planted, and some records are
// hundreds of genome-like lines long, so that the window storage fills and
// moves its carried text to the front again and again.
TEST_P(SiteSearch, MatchesThePlainModelOnRandomInput) {
  std::mt19937 random(20240611);
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::string siteLetters = "ACGTN";
  const std::string lineLetters = "ACGTacgtN";
  auto capitalise = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  auto reverseComplement = [](const std::string& text) {
    std::string result(text.rbegin(), text.rend());
    for (char& c : result) {
      c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : c == 'G' ? 'C' : c;
    }
    return result;
  };

  int64_t totalCuts = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<Row> rows;
    const int rowCount = uniform(1, 5);
    for (int r = 0; r < rowCount; ++r) {
      Row row;
      const int kind = uniform(0, 9);
      if (kind == 0 && !rows.empty()) {
        row.site = rows[static_cast<size_t>(uniform(0, r - 1))].site;
      } else if (kind <= 2) {
        // A palindrome in either sense: its own reverse complement or reversal.
        std::string half;
        for (int i = uniform(1, 3); i > 0; --i) {
          half += siteLetters[static_cast<size_t>(uniform(0, 3))];
        }
        if (kind == 1) {
          row.site = half + reverseComplement(half);
        } else {
          row.site = half + std::string(half.rbegin() + 1, half.rend());
        }
        if (row.site.size() > 5) row.site.resize(5);
      } else if (kind >= 8) {
        for (int i = uniform(6, 20); i > 0; --i) {
          row.site += siteLetters[static_cast<size_t>(uniform(0, 3))];
        }
      } else {
        for (int i = uniform(0, 5); i > 0; --i) {
          row.site += siteLetters[static_cast<size_t>(
              uniform(0, static_cast<int>(siteLetters.size()) - 1))];
        }
      }
      row.siteCutOffset = uniform(0, 8);
      rows.push_back(row);
    }
    const WorkingParameters parameters = parametersWith(rows);
    Engine engine(parameters);
    Reference reference(parameters);

    const bool longRecord = uniform(0, 19) == 0;
    std::string history;
    for (int l = longRecord ? uniform(300, 700) : uniform(1, 40); l > 0; --l) {
      std::string line;
      const int kind = uniform(0, 99);
      if (kind < (longRecord ? 1 : 6)) {
        line = ">record " + std::to_string(l);
      } else if (kind < (longRecord ? 2 : 14)) {
        line = "";
      } else {
        const int length = longRecord  ? uniform(60, 100)
                           : kind < 15 ? uniform(0, 6000)
                                       : uniform(1, 12);
        for (int i = 0; i < length; ++i) {
          line += lineLetters[static_cast<size_t>(
              uniform(0, static_cast<int>(lineLetters.size()) - 1))];
        }
        line = capitalise(line);
        if (kind >= 70) {
          // A row's site, or a near miss of it (one byte changed), planted at
          // a random place.
          std::string planted =
              rows[static_cast<size_t>(uniform(0, rowCount - 1))].site;
          if (!planted.empty() && uniform(0, 1) == 0) {
            planted[static_cast<size_t>(
                uniform(0, static_cast<int>(planted.size()) - 1))] = 'N';
          }
          line.insert(
              static_cast<size_t>(uniform(0, static_cast<int>(line.size()))),
              planted);
        }
      }
      ASSERT_TRUE(FeedBoth(engine, reference, line, history, 40, 4000, trial));
    }
    totalCuts += static_cast<int64_t>(engine.cuts().size());
  }
  // The input is dense enough that the comparison is about real cuts.
  EXPECT_GT(totalCuts, 100000);
}

// The all-rows search of short windows and the marked stretches of one row:
// many rows (more than fit the row bits of one pass), duplicate and empty
// sites, sites of one byte and longer than the compared bytes, bytes with the
// high bit set, offsets that cut past the window, and lines whose windows
// end just before, at and after the vector blocks and the short-window
// limits.
TEST_P(SiteSearch, ManyRowsMatchThePlainModelAtEveryWindowLength) {
  std::mt19937 random(20250101);
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::string letters = "ACGTACGTACGTN\xC1\x81*";
  const int lengths[][2] = {{0, 6},     {28, 36},   {60, 68},   {92, 100},
                            {120, 136}, {180, 200}, {250, 262}, {500, 1100}};
  int64_t totalCuts = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<Row> rows;
    const int rowCount = uniform(1, 12);
    for (int r = 0; r < rowCount; ++r) {
      Row row;
      const int kind = uniform(0, 19);
      int length;
      if (kind == 0 && !rows.empty()) {
        row.site = rows[static_cast<size_t>(uniform(0, r - 1))].site;
        length = -1;
      } else if (kind == 1) {
        length = 0;
      } else if (kind == 2) {
        length = 1;
      } else if (kind <= 4) {
        length = uniform(9, 24);
      } else if (kind == 5) {
        length = uniform(60, 70);
      } else {
        length = uniform(2, 8);
      }
      for (int i = 0; i < length; ++i) {
        // Mostly ACGT, so that the sites occur.
        row.site += letters[static_cast<size_t>(uniform(
            0, uniform(0, 3) == 0 ? static_cast<int>(letters.size()) - 1 : 3))];
      }
      const int offsetKind = uniform(0, 9);
      row.siteCutOffset = offsetKind == 0   ? uniform(0, 300)
                          : offsetKind == 1 ? 0
                                            : uniform(0, 10);
      rows.push_back(row);
    }
    const WorkingParameters parameters = parametersWith(rows);
    Engine engine(parameters);
    Reference reference(parameters);

    std::string history;
    for (int l = uniform(1, 60); l > 0; --l) {
      std::string line;
      const int kind = uniform(0, 99);
      if (kind < 3) {
        line = ">record " + std::to_string(l);
      } else if (kind < 6) {
        line = "";
      } else {
        const auto& range = lengths[uniform(0, 7)];
        const int length = uniform(range[0], range[1]);
        for (int i = 0; i < length; ++i) {
          line += letters[static_cast<size_t>(uniform(
              0,
              uniform(0, 9) == 0 ? static_cast<int>(letters.size()) - 1 : 3))];
        }
        // Plant a row's site (or a near miss) at a few places, the ends of
        // the line among them.
        for (int plant = uniform(0, 3); plant > 0; --plant) {
          std::string planted =
              rows[static_cast<size_t>(uniform(0, rowCount - 1))].site;
          if (!planted.empty() && uniform(0, 2) == 0) {
            planted[static_cast<size_t>(
                uniform(0, static_cast<int>(planted.size()) - 1))] = 'N';
          }
          const int where = uniform(0, 2);
          const size_t at = where == 0 ? 0
                            : where == 1
                                ? line.size()
                                : static_cast<size_t>(uniform(
                                      0, static_cast<int>(line.size())));
          line.insert(at, planted);
        }
      }
      ASSERT_TRUE(FeedBoth(engine, reference, line, history, 30, 3000, trial));
    }
    totalCuts += static_cast<int64_t>(engine.cuts().size());
  }
  EXPECT_GT(totalCuts, 50000);
}

// The all-rows search compares only the low four bits of each byte and then
// confirms each candidate with a compare of the whole site. Lines full of
// bytes that share their low four bits with the sites' bytes (Q and A, S and
// C, W and G, D and T, and bytes with the high bit set), planted sites and
// near misses that differ in the high four bits of one byte, tables of 4 to
// 10 rows around the number of row bits and sites of 1 to 9 bytes around the
// longest site of the pass, windows of up to four blocks and longer ones.
TEST_P(SiteSearch, BytesSharingTheLowFourBitsAreNoSites) {
  std::mt19937 random(20261224);
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::string siteLetters = "ACGT";
  const std::string lineLetters = "ACGTQSWDacgtqswd\xC1\xC3\xC7\xD4!#'$N";
  // The byte with the other high four bits of each site letter.
  auto twin = [](char c) {
    return c == 'A'   ? 'Q'
           : c == 'C' ? 'S'
           : c == 'G' ? 'W'
           : c == 'T' ? 'D'
                      : c;
  };
  const int lengths[][2] = {{0, 8},     {24, 40},   {56, 72},  {88, 104},
                            {118, 130}, {140, 200}, {248, 264}};
  int64_t totalCuts = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<Row> rows;
    const int rowCount = uniform(4, 10);
    for (int r = 0; r < rowCount; ++r) {
      Row row;
      const int length = uniform(0, 9) == 0 ? uniform(7, 9) : uniform(1, 6);
      for (int i = 0; i < length; ++i) {
        row.site += siteLetters[static_cast<size_t>(uniform(0, 3))];
      }
      row.siteCutOffset = uniform(0, 5) == 0 ? uniform(0, 200) : uniform(0, 8);
      rows.push_back(row);
    }
    const WorkingParameters parameters = parametersWith(rows);
    Engine engine(parameters);
    Reference reference(parameters);

    std::string history;
    for (int l = uniform(1, 50); l > 0; --l) {
      std::string line;
      const int kind = uniform(0, 99);
      if (kind < 3) {
        line = ">record " + std::to_string(l);
      } else if (kind < 5) {
        line = "";
      } else {
        const auto& range = lengths[uniform(0, 6)];
        const int length = uniform(range[0], range[1]);
        // Mostly the site letters, or mostly their twins.
        const bool twins = uniform(0, 2) == 0;
        for (int i = 0; i < length; ++i) {
          const char c = siteLetters[static_cast<size_t>(uniform(0, 3))];
          line += uniform(0, 4) == 0
                      ? lineLetters[static_cast<size_t>(uniform(
                            0, static_cast<int>(lineLetters.size()) - 1))]
                  : twins ? twin(c)
                          : c;
        }
        for (int plant = uniform(0, 4); plant > 0; --plant) {
          std::string planted =
              rows[static_cast<size_t>(uniform(0, rowCount - 1))].site;
          if (uniform(0, 1) == 0) {
            char& changed = planted[static_cast<size_t>(
                uniform(0, static_cast<int>(planted.size()) - 1))];
            changed = uniform(0, 3) == 0 ? static_cast<char>(changed | '\x80')
                                         : twin(changed);
          }
          const int where = uniform(0, 2);
          const size_t at = where == 0 ? 0
                            : where == 1
                                ? line.size()
                                : static_cast<size_t>(uniform(
                                      0, static_cast<int>(line.size())));
          line.insert(at, planted);
        }
      }
      ASSERT_TRUE(FeedBoth(engine, reference, line, history, 30, 3000, trial));
    }
    totalCuts += static_cast<int64_t>(engine.cuts().size());
  }
  EXPECT_GT(totalCuts, 50000);
}

// Lines handed over as read, the reader's way in (scanLineAsRead:
// scanSequenceLine where it takes the line, else capitals and scanWindow):
// tables of four to eight rows, most of them with sites that search exactly by
// their low four bits, no site with a prefix that is its suffix and each cut
// within its site (those that the search takes without a branch on where the
// sites lie, and whose cuts it counts in batches), some without; lines in lower
// and upper case around the longest line it takes, with sites across line ends,
// bytes that share their low four bits with a site's (which it leaves to the
// window's search), runs of sites denser than it takes in one window, records
// and empty lines, and records long enough to fill its batches of cuts many
// times. After every line the carried text, the consumed count and the
// counter's previous cut must be the plain model's, and after each record's
// lines (finishScan) the counts and sums must be those of addCut on the model's
// cuts.
TEST_P(SiteSearch, LinesAsReadMatchThePlainModel) {
  std::mt19937 random(20261225);
  auto uniform = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // Free of a prefix that is also their suffix, and of one another's starts.
  const std::vector<std::string> exactSites = {
      "CATG",   "AATT", "GAATTC", "GGATCC", "CCGG",   "TTAA",    "GATC",
      "CTGCAG", "AGCT", "GTAC",   "TCGA",   "AAGCTT", "GC",      "ACGT",
      "TGCA",   "CTAG", "AC",     "GGTACC", "TTTAAA", "ACCGGTTA"};
  // A prefix that is also the suffix, or one site the start of another.
  const std::vector<std::string> otherSites = {"ATAT",  "GCGC", "CC",
                                               "CATGC", "A",    "TGCATG"};
  const std::string letters = "ACGTACGTacgtN";
  const std::string twins = "QSWDqswd\xC1";
  int64_t totalCuts = 0;
  for (int trial = 0; trial < 600; ++trial) {
    std::vector<Row> rows;
    const int rowCount = uniform(4, 8);
    const bool exact = uniform(0, 4) != 0;
    std::vector<std::string> pool = exactSites;
    std::shuffle(pool.begin(), pool.end(), random);
    for (int r = 0; r < rowCount; ++r) {
      Row row;
      row.site = pool[static_cast<size_t>(r)];
      if (!exact && uniform(0, 2) == 0) {
        row.site = otherSites[static_cast<size_t>(
            uniform(0, static_cast<int>(otherSites.size()) - 1))];
      }
      row.siteCutOffset = uniform(0, 9) == 0 && !exact
                              ? uniform(0, 12)
                              : uniform(0, static_cast<int>(row.site.size()));
      rows.push_back(row);
    }
    const WorkingParameters parameters = parametersWith(rows);
    const int32_t binSize = uniform(0, 3) == 0 ? 1 : uniform(1, 40);
    const int32_t maximum = uniform(1, 700);
    ScanAndExpected run(parameters, binSize, maximum);
    CutScanState& state = run.state;
    Reference reference(parameters);
    size_t referenceCuts = 0;
    int64_t charactersRead = 0;
    std::string history;
    const auto compareCounts = [&] {
      finishScan(state);
      EXPECT_EQ(run.scanned.counts, run.expected.counts) << "trial " << trial;
      EXPECT_EQ(run.scanned.lengthSums, run.expected.lengthSums)
          << "trial " << trial;
    };
    // Some records long enough to fill the batches of cuts many times.
    const bool longRecords = uniform(0, 7) == 0;
    for (int l = longRecords ? 800 : uniform(1, 120); l > 0; --l) {
      std::string line;
      const int kind = uniform(0, 99);
      if (kind < (longRecords ? 0 : 2)) {
        line = ">record " + std::to_string(l);
      } else if (kind < 4) {
        line = "";
      } else if (kind < 7) {
        // Denser sites than one window's cuts are taken at once.
        const std::string& site =
            rows[static_cast<size_t>(uniform(0, rowCount - 1))].site;
        while (line.size() < 120) line += site;
      } else {
        const int band = uniform(0, 3);
        const int length = band == 0   ? uniform(1, 10)
                           : band == 1 ? uniform(55, 85)
                           : band == 2 ? uniform(115, 130)
                                       : uniform(1, 127);
        const bool withTwins = uniform(0, 9) == 0;
        for (int i = 0; i < length; ++i) {
          line += withTwins && uniform(0, 30) == 0
                      ? twins[static_cast<size_t>(
                            uniform(0, static_cast<int>(twins.size()) - 1))]
                      : letters[static_cast<size_t>(
                            uniform(0, static_cast<int>(letters.size()) - 1))];
        }
        for (int plant = uniform(0, 3); plant > 0; --plant) {
          std::string planted =
              rows[static_cast<size_t>(uniform(0, rowCount - 1))].site;
          if (uniform(0, 1) == 0) {
            for (char& c : planted) {
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
          }
          const int where = uniform(0, 2);
          line.insert(where == 0   ? 0
                      : where == 1 ? line.size()
                                   : static_cast<size_t>(uniform(
                                         0, static_cast<int>(line.size()))),
                      planted);
        }
      }
      history += (line.size() > 24 ? line.substr(0, 24) + "..." : line) + "|";
      if (history.size() > 2000) history.erase(0, history.size() - 2000);
      std::string capitals(line.size(), '\0');
      capitaliseInto(capitals.data(), line);
      reference.feed(capitals);
      if (!line.empty() && line[0] == '>') {
        compareCounts();
        charactersRead = 0;
        run.startRecord();
        continue;
      }
      charactersRead += static_cast<int64_t>(line.size());
      scanLineAsRead(state, line, charactersRead);
      for (; referenceCuts < reference.cuts().size(); ++referenceCuts) {
        const Cut& cut = reference.cuts()[referenceCuts];
        addCut(run.expectedCounter, run.expected, cut.position,
               parameters.enzymes.row(cut.row));
      }
      ASSERT_EQ(std::string(carriedText(state)), reference.carried())
          << "trial " << trial << ", lines " << history;
      ASSERT_EQ(state.consumed, reference.consumed())
          << "trial " << trial << ", lines " << history;
      ASSERT_EQ(run.counter.lastCut, run.expectedCounter.lastCut)
          << "trial " << trial << ", lines " << history;
      ASSERT_EQ(run.counter.lastCutSite, run.expectedCounter.lastCutSite)
          << "trial " << trial << ", lines " << history;
    }
    compareCounts();
    totalCuts += static_cast<int64_t>(reference.cuts().size());
  }
  EXPECT_GT(totalCuts, 100000);
}

// The plan that prepareScan chooses: the level asked for, and the strategy
// that the rows allow at it.
TEST_P(SiteSearch, PlanOfEachTable) {
  const SearchLevel level = GetParam();
  // NEON has the strategies of AVX2.
  const bool avx2 = hasSharedPass(level);
  const bool avx512 = hasLevel(level, SearchLevel::kAvx512);
  const std::vector<Row> defaults = {{"CATG", 4}, {"AATT", 0}};
  const std::vector<Row> eight = {{"CATG", 4},   {"AATT", 0},  {"GAATTC", 1},
                                  {"GGATCC", 1}, {"CCGG", 1},  {"TTAA", 1},
                                  {"GATC", 0},   {"CTGCAG", 5}};
  // ATAT begins with its own end (AT): the marks are no longer the sites.
  std::vector<Row> bordered = eight;
  bordered[5] = {"ATAT", 1};
  struct Case {
    const char* name;
    std::vector<Row> rows;
    ScanStrategy wanted;
  } cases[] = {
      {"the defaults", defaults,
       avx2 ? ScanStrategy::kShortRows : ScanStrategy::kRowByRow},
      {"eight exact rows", eight,
       avx512 ? ScanStrategy::kExactLines
       : avx2 ? ScanStrategy::kAllRows
              : ScanStrategy::kRowByRow},
      {"eight rows, one bordered site", bordered,
       avx2 ? ScanStrategy::kAllRows : ScanStrategy::kRowByRow},
      {"a site of 17 bytes",
       {{"CATG", 4}, {"ACGTACGTACGTACGTA", 3}},
       ScanStrategy::kRowByRow},
      {"a site of one byte", {{"CATG", 4}, {"A", 1}}, ScanStrategy::kRowByRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkingParameters parameters = parametersWith(c.rows);
    Engine engine(parameters);
    EXPECT_EQ(engine.state().plan.level, level);
    EXPECT_EQ(engine.state().plan.strategy, c.wanted);
  }
}

// The way each line went, as the scan counts it: the exact lines' search
// takes the 80-byte lines of eight exact rows where the level has it, and
// the other strategies their windows.
TEST_P(SiteSearch, PathsTakenByTheLines) {
  const SearchLevel level = GetParam();
  std::mt19937 random(7);
  std::vector<std::string> lines(400);
  for (std::string& line : lines) {
    line.resize(80);
    for (char& c : line) c = "acgtACGT"[random() % 8];
  }
  const std::vector<Row> defaults = {{"CATG", 4}, {"AATT", 0}};
  const std::vector<Row> eight = {{"CATG", 4},   {"AATT", 0},  {"GAATTC", 1},
                                  {"GGATCC", 1}, {"CCGG", 1},  {"TTAA", 1},
                                  {"GATC", 0},   {"CTGCAG", 5}};
  for (const std::vector<Row>* rows : {&defaults, &eight}) {
    SCOPED_TRACE(rows == &eight ? "eight rows" : "the defaults");
    const WorkingParameters parameters = parametersWith(*rows);
    LengthDistribution distribution;
    resetDistribution(distribution, 5, 1000);
    FragmentCounter counter;
    resetFragments(counter);
    CutScanState state;
    prepareScan(state, digestSettings(parameters), counter, distribution);
    int64_t charactersRead = 0;
    for (const std::string& line : lines) {
      charactersRead += static_cast<int64_t>(line.size());
      scanLineAsRead(state, line, charactersRead);
    }
    finishScan(state);
    const uint64_t all = lines.size();
    const uint64_t exact = pathCount(state, ScanPath::kExactLine);
    const uint64_t sentOn = pathCount(state, ScanPath::kExactOtherByte) +
                            pathCount(state, ScanPath::kExactManyCuts) +
                            pathCount(state, ScanPath::kExactLongFragment);
    if (rows == &eight && hasLevel(level, SearchLevel::kAvx512)) {
      EXPECT_EQ(exact + sentOn, all);
      EXPECT_GT(exact, all * 9 / 10);
      EXPECT_EQ(pathCount(state, ScanPath::kAllRowsWindow) +
                    pathCount(state, ScanPath::kWindow),
                sentOn);
    } else {
      EXPECT_EQ(exact + sentOn, 0u);
      const ScanPath windows = !hasSharedPass(level) ? ScanPath::kWindow
                               : rows == &eight      ? ScanPath::kAllRowsWindow
                                                : ScanPath::kShortRowsWindow;
      EXPECT_EQ(pathCount(state, windows), all);
    }
  }
}

// First fragments whose length times 2 no longer fits 32 bits, where the
// exact lines' search packs its fragments: each is counted whole, because
// the line's scan hands such a line to the window (a record that long
// without a site is stood in for by the consumed count).
TEST(ExactLines, FirstFragmentsAtThePackingLimitAreCountedWhole) {
  struct BestLevelAfterwards {
    ~BestLevelAfterwards() { setSearchLevel(bestSearchLevel()); }
  } restore;
  if (setSearchLevel(SearchLevel::kAvx512) != SearchLevel::kAvx512) {
    GTEST_SKIP() << "the processor does not run the AVX-512 level";
  }
  const std::vector<Row> eight = {{"CATG", 4},   {"AATT", 0},  {"GAATTC", 1},
                                  {"GGATCC", 1}, {"CCGG", 1},  {"TTAA", 1},
                                  {"GATC", 0},   {"CTGCAG", 5}};
  const WorkingParameters parameters = parametersWith(eight);
  // CATG cuts after its G at 8, AATT after its last T at 17.
  const std::string line = "ggggCATGgggggAATTggg";
  for (int64_t length = kPackedLengthLimit - 129;
       length <= kPackedLengthLimit + 1; ++length) {
    SCOPED_TRACE("first fragment " + std::to_string(length));
    LengthDistribution distribution;
    resetDistribution(distribution, 32767, 32767);  // bins 0, 1, overflow 2
    FragmentCounter counter;
    resetFragments(counter);
    CutScanState state;
    prepareScan(state, digestSettings(parameters), counter, distribution);
    state.consumed = length - 8;
    scanLineAsRead(state, line,
                   state.consumed + static_cast<int64_t>(line.size()));
    finishScan(state);
    ASSERT_EQ(pathCount(state, ScanPath::kExactLongFragment), 1u);
    ASSERT_EQ(distribution.counts[2][Same], 1);
    ASSERT_EQ(distribution.lengthSums[2][Same], length);
    ASSERT_EQ(distribution.counts[0][Different], 1);
    ASSERT_EQ(distribution.lengthSums[0][Different], 9);
    ASSERT_EQ(counter.lastCut, length + 9);
  }
}

}  // namespace

void PrintTo(SearchLevel level, std::ostream* out) {
  *out << searchLevelName(level);
}

}  // namespace torvapex
