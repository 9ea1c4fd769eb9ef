// Records longer than 2^32 characters, fed to the site search line by line
// without a file: cut positions, fragment lengths and length sums stay exact in
// 64 bits, and a length whose bin number would not fit 32 bits still lands in
// the overflow bin.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "digest/site_search.h"
#include "driver/working_parameters.h"
#include "support/eight_enzymes.h"
#include "support/fake_platform.h"

namespace torvapex {
namespace {

constexpr int64_t kTwoTo32 = int64_t{1} << 32;

// The 4.4 GB record takes about a second in Release and ten times that under
// the sanitizers, where it adds nothing that the small records do not check.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

void collectCut(void* context, int64_t cutPosition, const EnzymeEntry&) {
  static_cast<std::vector<int64_t>*>(context)->push_back(cutPosition);
}

TEST(LargeRecord, CutPositionsAndSumsBeyond32Bits) {
  if (kSanitized) GTEST_SKIP() << "a 4.4 GB scan, left to the Release run";
  // 4200 lines of 1 MiB: one CATG and one AATT in each, the rest G, so that
  // the search runs at memory speed (about a second in Release).
  constexpr int64_t kLineLength = int64_t{1} << 20;
  constexpr int64_t kLines = 4200;
  constexpr int64_t kCatgEnd = 104;     // NlaIII cuts after CATG at 101..104
  constexpr int64_t kAattEnd = 600004;  // MluCI cuts after AATT at ..600004
  std::string line(static_cast<size_t>(kLineLength), 'G');
  line.replace(100, 4, "CATG");
  line.replace(600000, 4, "AATT");

  WorkingParameters parameters;
  setDefaults(parameters);
  LengthDistribution distribution;
  resetDistribution(distribution, 32767, 32767);  // bins 0, 1 and overflow 2
  FragmentCounter counter;
  resetFragments(counter);
  CutScanState scan;
  prepareScan(scan, digestSettings(parameters), counter, distribution);

  int64_t charactersRead = 0;
  for (int64_t i = 0; i + 1 < kLines; ++i) {
    charactersRead += kLineLength;
    scanLine(scan, line, charactersRead);
  }
  // The last line, watching its cuts.
  charactersRead += kLineLength;
  std::vector<int64_t> cuts;
  char* destination = beginLine(scan, line.size());
  std::memcpy(destination, line.data(), line.size());
  scanWindowObserved(scan, line.size(), charactersRead, collectCut, &cuts);

  const int64_t base = (kLines - 1) * kLineLength;
  ASSERT_GT(base, kTwoTo32);
  EXPECT_EQ(cuts, (std::vector<int64_t>{base + kCatgEnd, base + kAattEnd}));
  const int64_t lastCut = base + kAattEnd;
  EXPECT_EQ(counter.lastCut, lastCut);
  EXPECT_EQ(scan.consumed + static_cast<int64_t>(carriedText(scan).size()),
            charactersRead);

  // The first fragment (104, Same) in bin 0; every later one alternates
  // between 599900 and 448676 characters, cut by the other enzyme: Different,
  // in the overflow bin. The sums of a record add up to its last cut.
  EXPECT_EQ(distribution.counts[0][Same], 1);
  EXPECT_EQ(distribution.lengthSums[0][Same], kCatgEnd);
  EXPECT_EQ(distribution.counts[2][Same], 0);
  EXPECT_EQ(distribution.counts[2][Different], 2 * kLines - 1);
  EXPECT_EQ(distribution.lengthSums[2][Different], lastCut - kCatgEnd);
  EXPECT_EQ(distribution.lengthSums[2][All], lastCut - kCatgEnd);
  EXPECT_EQ(distribution.counts[1][Same] + distribution.counts[1][Different],
            0);
}

TEST(LargeRecord, LengthsWhoseBinNumberExceeds32BitsOverflow) {
  // The low 32 bits of each quotient would name a regular bin (3, 0 and 5).
  struct Case {
    const char* name;
    int32_t binSize;
    int64_t length;
  };
  const Case cases[] = {
      {"2^32 + 3 in bins of 1", 1, kTwoTo32 + 3},
      {"2^31 in bins of 1", 1, int64_t{1} << 31},
      {"2^32 bins of 32767", 32767, kTwoTo32 * 32767},
      {"2^33 + 5 in bins of 1", 1, 2 * kTwoTo32 + 5},
  };
  WorkingParameters parameters;
  setDefaults(parameters);
  for (const Case& c : cases) {
    LengthDistribution distribution;
    resetDistribution(distribution, c.binSize, 32767);
    FragmentCounter counter;
    resetFragments(counter);
    counter.lastCut = kTwoTo32;  // a record already past 2^32
    addCut(counter, distribution, kTwoTo32 + c.length,
           parameters.enzymes.row(1));
    const size_t overflow = static_cast<size_t>(distribution.overflowBin);
    EXPECT_EQ(distribution.counts[overflow][Same], 1) << c.name;
    EXPECT_EQ(distribution.lengthSums[overflow][Same], c.length) << c.name;
    EXPECT_EQ(distribution.lengthSums[overflow][All], c.length) << c.name;
    int32_t regular = 0;
    for (size_t b = 0; b < overflow; ++b)
      regular += distribution.counts[b][Same];
    EXPECT_EQ(regular, 0) << c.name;
    EXPECT_EQ(counter.lastCut, kTwoTo32 + c.length) << c.name;
  }
}

// Lines handed over as read with eight rows, where the search counts its cuts
// in batches: a first fragment that starts a billion characters or more
// before its line (a record that long without a site, stood in for by the
// consumed count) is counted with its whole length, on either side of the
// largest one that a batch holds.
TEST(LargeRecord, LongFirstFragmentsOfLinesAsReadAreCountedWhole) {
  WorkingParameters parameters;
  setDefaults(parameters);
  useEightEnzymes(parameters);
  // CATG cuts after its G at 8, AATT after its last T at 17.
  const std::string line = "ggggCATGgggggAATTggg";
  for (const int64_t gap :
       {int64_t{1} << 29, (int64_t{1} << 30) - 300, (int64_t{1} << 30) - 256,
        int64_t{1} << 30, (int64_t{1} << 31) + 1, kTwoTo32 + 5}) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    LengthDistribution distribution;
    resetDistribution(distribution, 32767, 32767);  // bins 0, 1, overflow 2
    FragmentCounter counter;
    resetFragments(counter);
    CutScanState scan;
    prepareScan(scan, digestSettings(parameters), counter, distribution);
    scan.consumed = gap;
    const int64_t charactersRead = gap + static_cast<int64_t>(line.size());
    scanLineAsRead(scan, line, charactersRead);
    finishScan(scan);
    EXPECT_EQ(distribution.counts[2][Same], 1);
    EXPECT_EQ(distribution.lengthSums[2][Same], gap + 8);
    EXPECT_EQ(distribution.lengthSums[2][All], gap + 8);
    EXPECT_EQ(distribution.counts[0][Different], 1);
    EXPECT_EQ(distribution.lengthSums[0][Different], 9);
    EXPECT_EQ(distribution.counts[0][Same] + distribution.counts[1][Same] +
                  distribution.counts[1][Different] +
                  distribution.counts[2][Different],
              0);
    EXPECT_EQ(counter.lastCut, gap + 17);
    EXPECT_EQ(carriedText(scan), "GGG");
  }
}

// A line too long for any window the address space can hold (half of it: on a
// 32-bit build 2 GB) must end in the critical dialog of the window's place.
// Doubling the window's size would wrap round to 0 before reaching it, and the
// search for a size that fits then never ended.
TEST(LargeRecord, AWindowBeyondTheAddressSpaceEndsInTheCriticalDialog) {
  ScopedFakePlatform fake;
  WorkingParameters parameters;
  setDefaults(parameters);
  LengthDistribution distribution;
  resetDistribution(distribution, 5, 1000);
  FragmentCounter counter;
  resetFragments(counter);
  CutScanState scan;
  prepareScan(scan, digestSettings(parameters), counter, distribution);
  (void)beginLine(scan, 100);
  scanWindow(scan, 100, 100);
  EXPECT_THROW((void)beginLine(scan, SIZE_MAX / 2), ProcessEnded);
  EXPECT_EQ(fake.state().standardError,
            "\nCritical Error #12\nOut of memory\nOK? ");
}

}  // namespace
}  // namespace torvapex
