// Runs every input kept in a fuzz target's corpus folder through its property
// check, for the replay tests of the ordinary suite.

#ifndef TORVAPEX_TESTS_FUZZ_CORPUS_REPLAY_H_
#define TORVAPEX_TESTS_FUZZ_CORPUS_REPLAY_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace torvapex {

using FuzzCheck = std::string (*)(const uint8_t*, size_t);

// Runs every file of the corpus folder of `target` (below `corpus`), each
// finding a test failure naming the file; returns how many ran.
inline int replayCorpus(const std::string& corpus, const std::string& target,
                        FuzzCheck check) {
  const std::filesystem::path folder = std::filesystem::path(corpus) / target;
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

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_FUZZ_CORPUS_REPLAY_H_
