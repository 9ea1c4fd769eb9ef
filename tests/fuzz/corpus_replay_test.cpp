// Every input kept in the fuzz corpus, seeds and former findings alike, run
// through its target's property check as part of the ordinary test suite.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"

namespace torvapex {
namespace {

using Check = std::string (*)(const uint8_t*, size_t);

// Runs every file of the corpus folder of `target`; returns how many ran.
int replay(const std::string& target, Check check) {
  const std::filesystem::path folder =
      std::filesystem::path(TORVAPEX_FUZZ_CORPUS) / target;
  int ran = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const std::string finding =
        check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(finding, "") << file.path();
    ++ran;
  }
  return ran;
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
