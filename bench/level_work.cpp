// The digestion's byte work at one search level, over a genome held in memory:
// the line-end search (splitBufferedLines), the capitalising and the site
// search of every sequence line (scanLineAsRead), REPEATS times. No file is
// read and no thread started during the passes, so that an instruction count
// of two runs with different REPEATS, subtracted, is the work of the passes
// alone (scripts/arm_work.sh counts it under qemu-aarch64).
//
//   torvapex_level_work GENOME LEVEL ROWS REPEATS
//
// LEVEL is a level's name (Plain, Sse2, Avx2, Avx512, Neon); ROWS 2 (the
// defaults) or 8 (the benchmark's eight rows). Prints the bytes passed over
// and the fragments counted, the same at every level. Exit status 2 for a
// level the processor lacks or a file that cannot be read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "digest/digest_settings.h"
#include "digest/enzyme.h"
#include "digest/fragment_counter.h"
#include "digest/search/search_level.h"
#include "digest/sequence_reader.h"
#include "digest/site_search.h"
#include "textio/line_end_search.h"

namespace torvapex {
namespace {

struct Row {
  const char* name;
  const char* site;
  int32_t cutOffset;
};

// The two default rows, then the benchmark's six more (bench/drive.sh).
constexpr Row kRows[] = {{"NlaIII", "CATG", 4},  {"MluCI", "AATT", 0},
                         {"EcoRI", "GAATTC", 1}, {"BamHI", "GGATCC", 1},
                         {"MspI", "CCGG", 1},    {"MseI", "TTAA", 1},
                         {"MboI", "GATC", 0},    {"PstI", "CTGCAG", 5}};

bool levelNamed(const char* name, SearchLevel& level) {
  for (int value = 0; value <= static_cast<int>(SearchLevel::kNeon); ++value) {
    if (std::strcmp(searchLevelName(static_cast<SearchLevel>(value)), name) ==
        0) {
      level = static_cast<SearchLevel>(value);
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace torvapex

int main(int argc, char** argv) {
  using namespace torvapex;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s GENOME LEVEL ROWS REPEATS\n", argv[0]);
    return 2;
  }
  SearchLevel level;
  if (!levelNamed(argv[2], level) || setSearchLevel(level) != level) {
    std::fprintf(stderr, "level %s: not run by this processor\n", argv[2]);
    return 2;
  }
  const size_t rows = std::strtoul(argv[3], nullptr, 10) == 8 ? 8 : 2;
  const long repeats = std::strtol(argv[4], nullptr, 10);

  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string data;
  char chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) != 0;) {
    data.append(chunk, got);
  }
  std::fclose(file);
  const size_t size = data.size();
  data.append(64, '\0');  // the line-end search loads up to 63 bytes past

  std::vector<EnzymeEntry> enzymes(rows);
  for (size_t i = 0; i < rows; ++i) {
    enzymes[i].name = kRows[i].name;
    enzymes[i].site = kRows[i].site;
    enzymes[i].siteCutOffset = kRows[i].cutOffset;
    deriveSecondStrand(enzymes[i]);
  }
  DigestSettings settings;
  settings.enzymes = enzymes;

  int64_t fragments = 0;
  BufferedLines lines;
  for (long pass = 0; pass < repeats; ++pass) {
    LengthDistribution distribution;
    resetDistribution(distribution, settings.binSize,
                      settings.maxFragmentLength);
    FragmentCounter counter;
    resetFragments(counter);
    CutScanState state;
    prepareScan(state, settings, counter, distribution);
    int64_t charactersRead = 0;
    const auto take = [&](std::string_view line) {
      if (!line.empty() && line[0] == '>') {
        resetScan(state);
        resetFragments(counter);
        charactersRead = 0;
        return;
      }
      charactersRead += static_cast<int64_t>(line.size());
      scanLineAsRead(state, line, charactersRead);
    };
    size_t at = 0;
    while (at < size) {
      if (splitBufferedLines(data.data(), at, size, lines) != 0) {
        for (size_t i = 0; i < lines.count; ++i) {
          take(lines.lines[i]);
          at += lines.taken[i];
        }
        continue;
      }
      // A long line, or the last one: its end found on its own.
      const size_t length = lineEndOffset(data.data() + at, size - at);
      take(std::string_view(data.data() + at, length));
      at += length;
      if (at < size && data[at] == '\r') ++at;
      if (at < size && data[at] == '\n') ++at;
    }
    finishScan(state);
    for (const auto& bin : distribution.counts) {
      for (const int64_t count : bin) fragments += count;
    }
  }
  std::printf("%zu bytes, %lld fragments\n",
              size * static_cast<size_t>(repeats),
              static_cast<long long>(fragments));
  return 0;
}
