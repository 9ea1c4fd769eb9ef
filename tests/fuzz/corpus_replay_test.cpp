// Every input kept in the fuzz corpus, seeds and former findings alike, run
// through its target's property check as part of the ordinary test suite.

#include "fuzz/corpus_replay.h"

#include <gtest/gtest.h>

#include <string>

#include "fuzz/fuzz_checks.h"

namespace torvapex {
namespace {

int replay(const std::string& target, FuzzCheck check) {
  return replayCorpus(TORVAPEX_FUZZ_CORPUS, target, check);
}

TEST(FuzzCorpus, TextToNumber) {
  EXPECT_GT(replay("text_to_number", checkTextToNumber), 0);
}

TEST(FuzzCorpus, EntryFilters) {
  EXPECT_GT(replay("entry_filters", checkEntryFilters), 0);
}

TEST(FuzzCorpus, LineReader) {
  EXPECT_GT(replay("line_reader", checkLineReader), 0);
}

TEST(FuzzCorpus, CompressedReader) {
  EXPECT_GT(replay("compressed_reader", checkCompressedReader), 0);
}

TEST(FuzzCorpus, Digestion) {
  EXPECT_GT(replay("digestion", checkDigestion), 0);
}

}  // namespace
}  // namespace torvapex
