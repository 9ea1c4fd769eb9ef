// The command line: what it takes and the exit code of each fault.

#include "screen/screen_options.h"

#include <gtest/gtest.h>

namespace torvapex {
namespace {

// Puts the program's name in front, as on a real command line, and passes 4 as the number that
// becomes the default for threads. The printed text is dropped, so callers see only the code and
// the message.
int parse(std::vector<std::string> arguments, ScreenOptions& options,
          std::string& message) {
  arguments.insert(arguments.begin(), "torvapex-screen");
  std::string printed;
  return parseScreenOptions(arguments, 4, options, printed, message);
}

TEST(ScreenOptions, TakesTheOptions) {
  ScreenOptions options;
  std::string message;
  // -1 means that the options were taken and the program should go on; 0 and 2 are exit codes.
  ASSERT_EQ(parse({"g.fa",         "h.fa.gz", "--enzymes",    "EcoRI,MseI",
                   "--window",     "250-450", "--size-model", "normal:350,50",
                   "--read-pairs", "2e8",     "--samples",    "96",
                   "--bins",       "10/600",  "--reports",    "r",
                   "-j",           "3",       "--top",        "5"},
                  options, message),
            -1)
      << message;
  EXPECT_EQ(options.genomes.size(), 2u);
  EXPECT_EQ(options.enzymeNames, (std::vector<std::string>{"EcoRI", "MseI"}));
  EXPECT_EQ(options.counts.windowMin, 250);
  EXPECT_EQ(options.counts.windowMax, 450);
  EXPECT_DOUBLE_EQ(options.counts.modelDeviation, 50);
  EXPECT_DOUBLE_EQ(options.readPairs, 2e8);
  EXPECT_EQ(options.counts.binSize, 10);
  EXPECT_TRUE(options.counts.bins);
  EXPECT_EQ(options.threads, 3);
  EXPECT_EQ(options.top, 5u);
  // A fresh object, so that no value from the first command line can pass for a default.
  ScreenOptions defaults;
  ASSERT_EQ(parse({"g.fa"}, defaults, message), -1);
  EXPECT_EQ(defaults.threads, 4);
  EXPECT_EQ(defaults.method, "tube");
}

TEST(ScreenOptions, EveryFaultIsExitCode2) {
  // Some rows need a second option so that only one thing is wrong: 0/100 comes with --reports
  // because bins without reports are a fault of their own, which 5/100 shows. Others fail only as
  // a combination, such as - given twice or one output path used for two files.
  const std::vector<std::vector<std::string>> faults = {
      {},
      {"g.fa", "--bogus"},
      {"g.fa", "--window", "5"},
      {"g.fa", "--window", "400-300"},
      {"g.fa", "--window", "-1-3"},
      {"g.fa", "--size-model", "gamma:3,4"},
      {"g.fa", "--size-model", "normal:3,-1"},
      {"g.fa", "-j", "0"},
      {"g.fa", "-j", "x"},
      {"g.fa", "--method", "gel"},
      {"g.fa", "--samples", "3"},
      {"g.fa", "--read-pairs", "0"},
      {"g.fa", "--bins", "0/100", "--reports", "r"},
      {"g.fa", "--bins", "5/100"},
      {"g.fa", "--enzymes", "EcoRI,,MseI"},
      {"g.fa", "--method", "table", "--include-ends"},
      {"-", "-"},
      {"g.fa", "-o", "x", "--json", "x"},
      {"g.fa", "--top", "0"},
  };
  for (const auto& fault : faults) {
    ScreenOptions options;
    std::string message;
    // The last argument names the failing row; the empty row has none, and back() on an empty
    // vector is undefined.
    EXPECT_EQ(parse(fault, options, message), 2)
        << (fault.empty() ? "" : fault.back());
    EXPECT_FALSE(message.empty());
  }
  ScreenOptions options;
  std::string message;
  EXPECT_EQ(parse({"--help"}, options, message), 0);
  EXPECT_EQ(parse({"--version"}, options, message), 0);
}

// A request below the number of processors is kept, so 14 of 15 stays 14. A request for all of
// them or more becomes one less, so 15 and 40 both give 14 and 2 of 2 gives 1. With a single
// processor there is none to leave, and the request stands: 4 of 1 stays 4.
TEST(ScreenOptions, EveryProcessorLeavesOneToTheReader) {
  const struct {
    int requested, processors, workers;
  } cases[] = {{1, 15, 1},   {2, 15, 2}, {14, 15, 14}, {15, 15, 14},
               {40, 15, 14}, {1, 1, 1},  {4, 1, 4},    {2, 2, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(workerThreads(c.requested, c.processors), c.workers)
        << "-j " << c.requested << " of " << c.processors;
  }
}

}  // namespace
}  // namespace torvapex
