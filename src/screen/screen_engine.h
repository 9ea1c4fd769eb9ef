// The screen's engine: one pass over a genome serves every pair. The reader
// hands batches of lines to the engine's thread; per batch, every enzyme's
// sites are found once (a multi-pattern search over the batch, split among
// the threads), then the pairs are split among the threads, each pair keeping
// its own state from batch to batch and counting its fragments' exact lengths.
//
// The work of each batch is tasks (pieces of the search, each enzyme's sites,
// each pair) that any thread takes once what they wait for is done; three
// batches are in flight.
//
// Two methods: `tube` (every site of both enzymes, on both strands, cuts) and
// `table` (the main program's window method for the two-row table first,
// second).
//
// Thread behaviour: screenGenome runs on the program's thread (which reads);
// the engine's own threads touch only the batches handed to them and the
// pairs' states.

#ifndef TORVAPEX_SCREEN_SCREEN_ENGINE_H_
#define TORVAPEX_SCREEN_SCREEN_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "screen/enzyme_list.h"
#include "screen/genome_reader.h"
#include "screen/pair_counts.h"

namespace torvapex {

enum class ScreenMethod { kTube, kTable };

// A row of the screen: two enzymes (indices into ScreenSettings::enzymes, the
// first listed first in the table method), or one with second -1.
struct PairSpec {
  int first = 0;
  int second = -1;
};

struct ScreenSettings {
  ScreenMethod method = ScreenMethod::kTube;
  std::vector<ScreenEnzyme> enzymes;
  std::vector<PairSpec> pairs;
  // Tube: the pieces before a record's first cut and after its last count as
  // Same fragments.
  bool includeEnds = false;
  CountSettings counts;
  int threads = 1;
  size_t batchBytes = size_t{4} << 20;
  bool plainSearch = false;  // tests: the search without vectors
};

// Times of the stages of a screen: the seconds the threads spent on each kind
// of task (summed over the threads), the seconds they had no task, and the
// seconds the reader waited for an empty batch.
struct ScreenTimes {
  double search = 0;    // finding the sites
  double sites = 0;     // turning them into each enzyme's cuts or places
  double pairs = 0;     // the pairs' work
  double decoding = 0;  // a compressed genome's decoding, lent to the reader
  double idle = 0;      // the threads without a task
  double reader = 0;    // the reader waiting for the threads
};

struct ScreenEngine;

// Starts the engine's threads for `settings` (at least one enzyme, every
// pair's enzymes in range). Throws std::bad_alloc when memory runs out.
ScreenEngine* createScreenEngine(const ScreenSettings& settings);

// Stops the threads and frees the engine; null is ignored.
void destroyScreenEngine(ScreenEngine* engine);

// Screens the genome `name` ("-": standard input): every pair's counts start
// from zero. False, with `reason`, when the genome could not be read whole.
bool screenGenome(ScreenEngine& engine, const std::string& name,
                  const ReadProgress* progress, GenomeTotals& totals,
                  std::string& reason);

// The counts of pair i (settings.pairs[i]) of the last genome screened.
const PairCounts& pairCounts(const ScreenEngine& engine, size_t i);

// The times of the last genome screened.
ScreenTimes screenTimes(const ScreenEngine& engine);

}  // namespace torvapex

#endif  // TORVAPEX_SCREEN_SCREEN_ENGINE_H_
