// The command line of torvapex-screen, parsed with CLI11.

#ifndef TORVAPEX_SCREEN_SCREEN_OPTIONS_H_
#define TORVAPEX_SCREEN_SCREEN_OPTIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/pair_counts.h"

namespace torvapex {

inline constexpr const char* kScreenVersion = "torvapex-screen 0.1";

struct ScreenOptions {
  std::vector<std::string> genomes;
  bool enzymesGiven = false;
  std::vector<std::string> enzymeNames;
  std::string enzymeFile;
  std::string method = "tube";
  CountSettings counts;  // window, size model, bins
  bool readPairsGiven = false;
  double readPairs = 0;
  double samples = 1;
  bool targetGiven = false;
  double targetLoci = 0;
  size_t top = 0;
  bool bothOrders = false;
  bool singles = false;
  bool includeEnds = false;
  std::string reportsDirectory;
  int threads = 1;
  std::string output;  // empty: standard output
  std::string json;
  bool quiet = false;
};

// Parses `arguments` (the program's name first). Returns -1 to go on with
// `options` filled; otherwise the exit code (0 after --help or --version, 2
// for a wrong command line), with what to print in `printed` (standard
// output) or `message` (standard error). `processors` is the default of -j.
int parseScreenOptions(const std::vector<std::string>& arguments,
                       int processors, ScreenOptions& options,
                       std::string& printed, std::string& message);

// The engine's threads for -j `requested` when the process may use
// `processors`: as many, except that -j with every processor leaves one to
// the program's thread, which reads the genome and must not wait for a core
// (at least 1).
int workerThreads(int requested, int processors);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_OPTIONS_H_
