// A sequence file that another program changes: lines appended while the run
// reads it are read, a file cut short while it is read ahead is read to its
// new end (or to what was handed on before), and a file emptied between two
// runs gives an empty second distribution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"
#include "support/fake_platform.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

const char kInputPath[] = "./in.fa";

// Appends `gAppended` to the input file just before read number
// `gAppendBeforeRead` (counted from 1); the rest is the fake platform.
Platform gFake;
FakePlatformState* gState = nullptr;
int gAppendBeforeRead = 0;
int gReads = 0;
std::string gAppended;

int64_t appendingRead(PlatformHandle handle, void* buffer, size_t size) {
  if (++gReads == gAppendBeforeRead) gState->files[kInputPath] += gAppended;
  return gFake.readBytes(handle, buffer, size);
}

// Every fragment of the distribution, by category and bin, in bin order.
std::string fragments(const LengthDistribution& distribution) {
  std::string same = "same";
  std::string different = "different";
  for (size_t b = 0; b < distribution.counts.size(); ++b) {
    for (int i = 0; i < distribution.counts[b][Same]; ++i) {
      same += ' ' + std::to_string(b);
    }
    for (int i = 0; i < distribution.counts[b][Different]; ++i) {
      different += ' ' + std::to_string(b);
    }
  }
  return same + " | " + different;
}

struct RunResult {
  std::string fragments;
  int32_t recordNumber = 0;
  int64_t charactersRead = 0;
  int reads = 0;
};

// How the file is cut short while it is read: right after read `afterRead`
// (0 for never), to `size` bytes.
struct Shrink {
  int afterRead = 0;
  size_t size = 0;
};

// One run over `contents`; with `appendBeforeRead` > 0, `appended` joins the
// file just before that read.
RunResult runOver(const std::string& contents, size_t blockSize,
                  int appendBeforeRead, const std::string& appended,
                  Shrink shrink = Shrink()) {
  ScopedFakePlatform fake;
  fake.state().files[kInputPath] = contents;
  fake.state().shrinkAfterRead = shrink.afterRead;
  fake.state().shrinkPath = kInputPath;
  fake.state().shrinkTo = shrink.size;
  gFake = platform();
  gState = &fake.state();
  gAppendBeforeRead = appendBeforeRead;
  gAppended = appended;
  gReads = 0;
  Platform appending = gFake;
  appending.readBytes = appendingRead;
  installPlatform(appending);
  setReadBlockSize(blockSize);

  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.inputFileName = "in.fa";
  parameters.binSize = 1;
  SequenceRecord record;
  LengthDistribution distribution;
  stopProgressTimer(runDigestion(parameters, record, distribution));
  EXPECT_EQ(failureState().pendingFailure, 0);
  EXPECT_EQ(fake.state().openHandles, 0);

  setReadBlockSize(kDefaultReadBlockSize);
  installPlatform(gFake);
  return RunResult{fragments(distribution), record.recordNumber,
                   record.charactersRead, gReads};
}

TEST(ChangingInput, LinesAppendedWhileReadingAreRead) {
  const std::string start = ">r1\nCATGAAAAAATTCC\nCATG";
  const std::string appended = "GGAATT\n>r2\nAATTGGGCATG\n";
  const size_t blockSizes[] = {1, 3, 7, kDefaultReadBlockSize};
  for (const size_t block : blockSizes) {
    const RunResult whole = runOver(start + appended, block, 0, "");
    ASSERT_EQ(whole.fragments, "same 4 11 | different 6 6 8")
        << "block " << block;
    // Every read that the unchanged file needs is a moment before its end.
    const int reads = runOver(start, block, 0, "").reads;
    for (int before = 1; before <= reads; ++before) {
      const RunResult grown = runOver(start, block, before, appended);
      EXPECT_EQ(grown.fragments, whole.fragments)
          << "block " << block << ", appended before read " << before;
      EXPECT_EQ(grown.recordNumber, 2)
          << "block " << block << ", appended before read " << before;
      EXPECT_EQ(grown.charactersRead, 11)
          << "block " << block << ", appended before read " << before;
    }
  }
}

// The file is cut to `size` bytes right after a read took a block of it,
// before the block is handed on (as when the reader has read ahead): the run
// digests the first max(size, handed) bytes, `handed` being the bytes handed
// on before that read, never the bytes that lay past the new end.
TEST(ChangingInput, AFileCutShortWhileReadAheadIsReadToItsNewEnd) {
  const std::string contents =
      ">r1\nCATGAAAAAATTCCGG\nAATTCATGAA\n>r2\nTTAATTCATGCC\nCATGAATT\n";
  for (const size_t block : {size_t{3}, size_t{7}, size_t{16}}) {
    const int reads = runOver(contents, block, 0, "").reads;
    for (int afterRead = 1; afterRead <= reads; ++afterRead) {
      const size_t handed =
          std::min(contents.size(), static_cast<size_t>(afterRead - 1) * block);
      for (size_t size = 0; size <= contents.size(); size += 5) {
        const RunResult cut =
            runOver(contents, block, 0, "", Shrink{afterRead, size});
        const RunResult wanted =
            runOver(contents.substr(0, std::max(size, handed)), block, 0, "");
        EXPECT_EQ(cut.fragments, wanted.fragments)
            << "block " << block << ", cut to " << size << " after read "
            << afterRead;
        EXPECT_EQ(cut.recordNumber, wanted.recordNumber)
            << "block " << block << ", cut to " << size << " after read "
            << afterRead;
        EXPECT_EQ(cut.charactersRead, wanted.charactersRead)
            << "block " << block << ", cut to " << size << " after read "
            << afterRead;
      }
    }
  }
}

TEST(ChangingInput, AFileEmptiedBetweenRunsGivesAnEmptyDistribution) {
  ScopedFakePlatform fake;
  WorkingParameters parameters;
  setDefaults(parameters);
  parameters.inputFileName = "in.fa";
  SequenceRecord record;
  LengthDistribution distribution;

  fake.state().files[kInputPath] = ">r1\nCATGAAAAAATTCC\n>r2\nCATG\n";
  stopProgressTimer(runDigestion(parameters, record, distribution));
  ASSERT_EQ(distribution.counts[0][Same], 2);
  ASSERT_EQ(record.recordNumber, 2);

  fake.state().files[kInputPath].clear();
  stopProgressTimer(runDigestion(parameters, record, distribution));
  EXPECT_EQ(failureState().pendingFailure, 0);
  EXPECT_EQ(record.recordNumber, 0);
  EXPECT_EQ(record.headerText, "");
  EXPECT_EQ(record.charactersRead, 0);
  ASSERT_EQ(distribution.counts.size(), 202u);
  for (size_t b = 0; b < distribution.counts.size(); ++b) {
    EXPECT_EQ(distribution.counts[b][Same], 0) << "bin " << b;
    EXPECT_EQ(distribution.counts[b][Different], 0) << "bin " << b;
    EXPECT_EQ(distribution.lengthSums[b][All], 0) << "bin " << b;
  }
}

}  // namespace
}  // namespace torvapex
