// Every input kept in the screen's fuzz corpus, seeds and former findings
// alike, run through checkScreen as part of the ordinary test suite.

#include <gtest/gtest.h>

#include "fuzz/corpus_replay.h"
#include "fuzz/screen_checks.h"

namespace torvapex {
namespace {

TEST(FuzzCorpus, Screen) {
  EXPECT_GT(replayCorpus(TORVAPEX_FUZZ_CORPUS, "screen", checkScreen), 0);
}

}  // namespace
}  // namespace torvapex
