#include "screen/screen_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

#include "screen/site_finder.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Places searched by one search task: many tasks a batch, so that the
// threads share a batch's search evenly and the tasks of other batches fill
// the gaps.
constexpr size_t kSearchJobBytes = size_t{64} << 10;
// Batches in flight: the reader fills one while the threads work on the
// others (the sites and pairs of one overlapping the search of the next).
constexpr int kSlotCount = 3;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One enzyme as the engine uses it; the same for every batch.
struct EngineEnzyme {
  int forward = -1;  // pattern of its site
  int reverse = -1;  // tube: pattern of its reverse complement, -1 when equal
  int64_t length = 0;
  int64_t forwardCut = 0;  // tube: cut after start + this
  int64_t reverseCut = 0;
  int64_t outerCutOffset = 0;  // table: the main program's outer offset
  // Tube, carried from batch to batch in order: the cuts of the open record
  // not yet final.
  std::vector<int64_t> deferred;
  uint64_t deferredRecord = 0;
  std::vector<size_t> pairs;  // the pairs it is in
};

// One enzyme's sites in one batch.
struct SlotEnzyme {
  // Tube: the cuts (record positions), cutsEnd[g] the end of segment g's.
  std::vector<int64_t> cuts;
  std::vector<size_t> cutsEnd;
  std::vector<int64_t> scratch;
  std::vector<int64_t> scratchReverse;
  // Table: the places of the site (record characters before each) and the
  // batch's line each ends in.
  std::vector<int64_t> places;
  std::vector<uint32_t> placeLines;
  bool collected = false;
};

struct SearchJob {
  size_t segment = 0;
  uint64_t from = 0;
  uint64_t to = 0;
};

// A batch in flight and everything found in it.
struct Slot {
  GenomeBatch batch;
  bool inUse = false;
  uint64_t sequence = 0;  // the batch's number in the genome, from 0
  std::vector<SearchJob> jobs;
  std::vector<std::vector<std::vector<uint64_t>>> jobHits;
  std::vector<size_t> segmentJobsEnd;
  std::vector<uint32_t> blockFirstLine;  // table: first line ending past 64 b
  std::vector<SlotEnzyme> enzymes;
  size_t searchesLeft = 0;  // search tasks (and the table's line index)
  size_t collectsLeft = 0;
  size_t pairsLeft = 0;
};

struct TubeState {
  uint64_t record = 0;  // 0: no record open
  int64_t lastCut = 0;
  int lastEnzyme = -1;  // 0 first, 1 second, -1 none yet in the record
};

struct TableState {
  uint64_t record = 0;
  int64_t windowStart = 0;  // record characters before the window
  int64_t consumed = 0;
  int64_t lastCut = 0;
  int lastEnzyme = -1;
  bool hasLastLine = false;
  uint64_t lastLine = 0;
};

struct alignas(64) PairState {
  TubeState tube;
  TableState table;
  PairCounts counts;
  bool different = true;  // table: a cut by one after the other is Different
  // Batches whose fragments it has counted (they are counted in order).
  uint64_t batchesDone = 0;
};

enum class TaskKind { kSearch, kLineIndex, kCollect, kPair };

struct Task {
  TaskKind kind = TaskKind::kSearch;
  Slot* slot = nullptr;
  size_t index = 0;   // the search job, the enzyme or the pair
  uint64_t cost = 0;  // pairs: the sites they walk
};

// A run of a compressed genome's decoding, posted by the file layer to the
// threads the engine lends it (lendDecodeThreads); it belongs to no batch.
struct DecodingRun {
  void (*run)(void* job);
  void* job;
};

// The order of the ready tasks: the oldest batch first (its slot is freed
// first, and later batches wait on its enzymes and pairs), in a batch its
// sites before its pairs, the costliest pairs first so that a batch's
// threads end together, the search in text order.
struct LaterTask {
  static int rank(TaskKind kind) {
    return kind == TaskKind::kCollect ? 0 : kind == TaskKind::kPair ? 1 : 2;
  }
  bool operator()(const Task& a, const Task& b) const {
    if (a.slot->sequence != b.slot->sequence) {
      return a.slot->sequence > b.slot->sequence;
    }
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) > rank(b.kind);
    if (a.cost != b.cost) return a.cost < b.cost;
    return a.index > b.index;
  }
};

}  // namespace

struct ScreenEngine {
  ScreenSettings settings;
  PatternSearch search;
  std::vector<EngineEnzyme> enzymes;
  std::vector<std::unique_ptr<PairState>> pairs;
  std::vector<double> weights;
  // Tube: cuts at or past the batch's end plus this are not yet final.
  int64_t horizonOffset = 0;

  Slot slots[kSlotCount];
  std::vector<uint64_t> batchesCollected;  // per enzyme, counted in order

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable work;     // a task is ready, or the engine stops
  std::condition_variable changed;  // a slot was freed, or the genome ended
  std::priority_queue<Task, std::vector<Task>, LaterTask> ready;
  // Taken before any ready task: every batch waits on the decoding.
  std::deque<DecodingRun> decodingRuns;
  std::deque<Slot*> freeSlots;
  uint64_t nextSequence = 0;
  bool genomeDone = false;
  bool stopping = false;
  std::vector<std::thread> threads;
  ScreenTimes times;
  // The times of the last genome, taken when it ended (the threads go on
  // adding their idle seconds to `times`).
  ScreenTimes lastTimes;
};

namespace {

// The slot of batch `sequence` when it is in flight; null otherwise.
Slot* slotOf(ScreenEngine& engine, uint64_t sequence) {
  for (Slot& slot : engine.slots) {
    if (slot.inUse && slot.sequence == sequence) return &slot;
  }
  return nullptr;
}

GenomeBatch* takeBatch(void* context) {
  ScreenEngine& engine = *static_cast<ScreenEngine*>(context);
  std::unique_lock<std::mutex> lock(engine.mutex);
  if (engine.freeSlots.empty()) {
    const auto waitStart = Clock::now();
    engine.changed.wait(lock, [&] { return !engine.freeSlots.empty(); });
    engine.times.reader += secondsSince(waitStart);
  }
  Slot* slot = engine.freeSlots.front();
  engine.freeSlots.pop_front();
  return &slot->batch;
}

// The search's jobs for a batch: every segment with characters of its own, in
// pieces of kSearchJobBytes places.
void planSearch(ScreenEngine& engine, Slot& slot) {
  const GenomeBatch& batch = slot.batch;
  slot.jobs.clear();
  slot.segmentJobsEnd.clear();
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    if (segment.end > segment.newBegin) {
      for (uint64_t from = segment.begin; from < segment.end;
           from += kSearchJobBytes) {
        slot.jobs.push_back(SearchJob{
            g, from, std::min<uint64_t>(from + kSearchJobBytes, segment.end)});
      }
    }
    slot.segmentJobsEnd.push_back(slot.jobs.size());
  }
  const size_t patternCount = engine.search.patterns.size();
  if (slot.jobHits.size() < slot.jobs.size()) {
    slot.jobHits.resize(slot.jobs.size());
  }
  for (size_t j = 0; j < slot.jobs.size(); ++j) {
    slot.jobHits[j].resize(patternCount);
    for (auto& hits : slot.jobHits[j]) hits.clear();
  }
}

// The tasks that become ready when enzyme e's sites in `slot` are known, or
// when the batch before has finished with it: the enzyme's sites in the next
// batch, and its pairs in this one.
void pushPairsOf(ScreenEngine& engine, Slot& slot, size_t e);

void pushCollectIfReady(ScreenEngine& engine, Slot& slot, size_t e) {
  if (slot.searchesLeft == 0 && !slot.enzymes[e].collected &&
      engine.batchesCollected[e] == slot.sequence) {
    engine.ready.push(Task{TaskKind::kCollect, &slot, e, 0});
  }
}

void pushPairIfReady(ScreenEngine& engine, Slot& slot, size_t p) {
  const PairSpec& pairSpec = engine.settings.pairs[p];
  const SlotEnzyme& first = slot.enzymes[static_cast<size_t>(pairSpec.first)];
  const SlotEnzyme* second =
      pairSpec.second >= 0 ? &slot.enzymes[static_cast<size_t>(pairSpec.second)]
                           : nullptr;
  if (!first.collected || (second != nullptr && !second->collected) ||
      engine.pairs[p]->batchesDone != slot.sequence) {
    return;
  }
  const bool table = engine.settings.method == ScreenMethod::kTable;
  uint64_t cost = table ? first.places.size() : first.cuts.size();
  if (second != nullptr) {
    cost += table ? second->places.size() : second->cuts.size();
  }
  engine.ready.push(Task{TaskKind::kPair, &slot, p, cost});
}

void pushPairsOf(ScreenEngine& engine, Slot& slot, size_t e) {
  for (const size_t p : engine.enzymes[e].pairs) {
    pushPairIfReady(engine, slot, p);
  }
}

void submitBatch(void* context, GenomeBatch* batch) {
  ScreenEngine& engine = *static_cast<ScreenEngine*>(context);
  Slot* slot = nullptr;
  for (Slot& candidate : engine.slots) {
    if (&candidate.batch == batch) slot = &candidate;
  }
  const bool table = engine.settings.method == ScreenMethod::kTable;
  // Planned on the reader's thread: the slot is no one else's yet.
  setBatchSlack(*batch);
  planSearch(engine, *slot);
  for (SlotEnzyme& enzyme : slot->enzymes) enzyme.collected = false;
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    slot->inUse = true;
    slot->sequence = engine.nextSequence++;
    slot->searchesLeft = slot->jobs.size() + (table ? 1 : 0);
    slot->collectsLeft = engine.enzymes.size();
    slot->pairsLeft = engine.pairs.size();
    for (size_t j = 0; j < slot->jobs.size(); ++j) {
      engine.ready.push(Task{TaskKind::kSearch, slot, j, 0});
    }
    if (table) engine.ready.push(Task{TaskKind::kLineIndex, slot, 0, 0});
    if (slot->searchesLeft == 0) {
      for (size_t e = 0; e < engine.enzymes.size(); ++e) {
        pushCollectIfReady(engine, *slot, e);
      }
    }
  }
  engine.work.notify_all();
}

// Record position of the character at `offset` of segment `segment`.
inline int64_t recordPositionOf(const BatchSegment& segment, uint64_t offset) {
  return segment.recordPosition + static_cast<int64_t>(offset - segment.begin);
}

// Tube: the enzyme's cuts in the batch, segment by segment, sorted, each
// place once, those outside their record dropped, those of the open record
// that a later site could still precede kept back.
void collectCuts(const ScreenEngine& engine, Slot& slot, EngineEnzyme& enzyme,
                 SlotEnzyme& found) {
  const GenomeBatch& batch = slot.batch;
  found.cuts.clear();
  found.cutsEnd.clear();
  size_t jobStart = 0;
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    const size_t jobEnd = slot.segmentJobsEnd[g];
    std::vector<int64_t>& forward = found.scratch;
    std::vector<int64_t>& reverse = found.scratchReverse;
    forward.clear();
    reverse.clear();
    if (g == 0 && !enzyme.deferred.empty() &&
        enzyme.deferredRecord == segment.record) {
      forward = enzyme.deferred;
    }
    enzyme.deferred.clear();
    const size_t keptBack = forward.size();
    for (size_t j = jobStart; j < jobEnd; ++j) {
      for (const uint64_t s :
           slot.jobHits[j][static_cast<size_t>(enzyme.forward)]) {
        forward.push_back(recordPositionOf(segment, s) + enzyme.forwardCut);
      }
      if (enzyme.reverse >= 0) {
        for (const uint64_t s :
             slot.jobHits[j][static_cast<size_t>(enzyme.reverse)]) {
          reverse.push_back(recordPositionOf(segment, s) + enzyme.reverseCut);
        }
      }
    }
    jobStart = jobEnd;
    if (keptBack > 0) {
      std::inplace_merge(
          forward.begin(),
          forward.begin() + static_cast<std::ptrdiff_t>(keptBack),
          forward.end());
    }
    if (!reverse.empty()) {
      const size_t middle = forward.size();
      forward.insert(forward.end(), reverse.begin(), reverse.end());
      std::inplace_merge(forward.begin(),
                         forward.begin() + static_cast<std::ptrdiff_t>(middle),
                         forward.end());
    }
    const int64_t segmentEnd =
        recordPositionOf(segment, segment.end);  // the characters so far
    const int64_t horizon = segmentEnd + engine.horizonOffset;
    int64_t previous = -1;
    for (const int64_t cut : forward) {
      if (cut < 0 || cut == previous) continue;
      previous = cut;
      if (segment.recordEnds) {
        if (cut > segmentEnd) break;
        found.cuts.push_back(cut);
      } else if (cut >= horizon) {
        enzyme.deferred.push_back(cut);
      } else {
        found.cuts.push_back(cut);
      }
    }
    if (!segment.recordEnds) enzyme.deferredRecord = segment.record;
    found.cutsEnd.push_back(found.cuts.size());
  }
}

// Table: the places of the enzyme's site and the line each ends in.
void collectPlaces(Slot& slot, const EngineEnzyme& enzyme, SlotEnzyme& found) {
  const GenomeBatch& batch = slot.batch;
  found.places.clear();
  found.placeLines.clear();
  size_t jobStart = 0;
  const std::vector<BatchLine>& lines = batch.lines;
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    const size_t jobEnd = slot.segmentJobsEnd[g];
    for (size_t j = jobStart; j < jobEnd; ++j) {
      for (const uint64_t s :
           slot.jobHits[j][static_cast<size_t>(enzyme.forward)]) {
        const uint64_t end = s + static_cast<uint64_t>(enzyme.length);
        size_t line = slot.blockFirstLine[(end - 1) >> 6];
        while (lines[line].endOffset < end) ++line;
        found.places.push_back(recordPositionOf(segment, s));
        found.placeLines.push_back(static_cast<uint32_t>(line));
      }
    }
    jobStart = jobEnd;
  }
}

void indexLines(Slot& slot) {
  const GenomeBatch& batch = slot.batch;
  const size_t blocks = (batch.size >> 6) + 1;
  slot.blockFirstLine.assign(blocks, 0);
  size_t line = 0;
  for (size_t b = 0; b < blocks; ++b) {
    while (line < batch.lines.size() && batch.lines[line].endOffset <= b * 64) {
      ++line;
    }
    slot.blockFirstLine[b] = static_cast<uint32_t>(
        std::min(line, batch.lines.empty() ? 0 : batch.lines.size() - 1));
  }
}

// A pair's fragments go to its counts through this: the state of the batch
// loops lives in locals, which a store into the counts (64-bit integers, as
// some of the state is) would otherwise force back to memory.
struct FragmentSink {
  uint64_t* histogram;
  size_t limit;
  PairCounts* counts;
  inline void add(int64_t length, int category) const {
    if (static_cast<uint64_t>(length) < limit) {
      ++histogram[static_cast<size_t>(category) * limit +
                  static_cast<size_t>(length)];
    } else {
      countLongFragment(*counts, length, category);
    }
  }
};

// Counts the fragments between the cuts of one segment, the first enzyme's
// [a, aEnd) and the second's [b, bEnd) merged, after the record's last cut so
// far (`lastCut`, of `lastEnzyme`: 0 or 1, none below 0). Out of line, so that
// the loop's state stays in registers (inlined into the worker's loop it was
// kept on the stack: a fifth slower). At one place the first enzyme's cut
// comes first and the second's is the same cut.
[[gnu::noinline]] void countMergedCuts(const int64_t* a, const int64_t* aEnd,
                                       const int64_t* b, const int64_t* bEnd,
                                       const FragmentSink& sink,
                                       bool includeEnds, int64_t& lastCutOut,
                                       int& lastEnzymeOut) {
  int64_t lastCut = lastCutOut;
  int lastEnzyme = lastEnzymeOut;
  if (lastEnzyme < 0 && (a != aEnd || b != bEnd)) {
    const bool second = a == aEnd || (b != bEnd && *b < *a);
    lastCut = second ? *b++ : *a++;
    lastEnzyme = second ? 1 : 0;
    if (includeEnds && lastCut > 0) sink.add(lastCut, kSameFragment);
  }
  // A copy, whose fields stay in registers.
  const FragmentSink counts = sink;
  const auto cutAt = [&](int64_t cut, int enzyme) {
    const int64_t length = cut - lastCut;
    if (length == 0) return;
    counts.add(length, enzyme ^ lastEnzyme);
    lastCut = cut;
    lastEnzyme = enzyme;
  };
  while (a != aEnd && b != bEnd) {
    if (*b < *a) {
      cutAt(*b++, 1);
    } else {
      cutAt(*a++, 0);
    }
  }
  for (; a != aEnd; ++a) cutAt(*a, 0);
  for (; b != bEnd; ++b) cutAt(*b, 1);
  lastCutOut = lastCut;
  lastEnzymeOut = lastEnzyme;
}

void tubeBatch(PairState& pair, const GenomeBatch& batch,
               const SlotEnzyme& first, const SlotEnzyme* second,
               bool includeEnds) {
  const FragmentSink sink{pair.counts.histogram.data(), pair.counts.limit,
                          &pair.counts};
  uint64_t record = pair.tube.record;
  int64_t lastCut = pair.tube.lastCut;
  int lastEnzyme = pair.tube.lastEnzyme;
  size_t a = 0;
  size_t b = 0;
  const int64_t* firstCuts = first.cuts.data();
  const int64_t* secondCuts = second != nullptr ? second->cuts.data() : nullptr;
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    if (record != segment.record) {
      record = segment.record;
      lastCut = 0;
      lastEnzyme = -1;
    }
    const size_t aEnd = first.cutsEnd[g];
    const size_t bEnd = second != nullptr ? second->cutsEnd[g] : 0;
    countMergedCuts(firstCuts + a, firstCuts + aEnd, secondCuts + b,
                    secondCuts + bEnd, sink, includeEnds, lastCut, lastEnzyme);
    a = aEnd;
    b = bEnd;
    if (segment.recordEnds) {
      if (includeEnds && lastEnzyme >= 0) {
        const int64_t rest = recordPositionOf(segment, segment.end) - lastCut;
        if (rest > 0) sink.add(rest, kSameFragment);
      }
      record = 0;
    }
  }
  pair.tube.record = record;
  pair.tube.lastCut = lastCut;
  pair.tube.lastEnzyme = lastEnzyme;
}

void tableBatch(PairState& pair, const GenomeBatch& batch,
                const EngineEnzyme& firstEnzyme, const SlotEnzyme& first,
                const EngineEnzyme* secondEnzyme, const SlotEnzyme* second) {
  const FragmentSink sink{pair.counts.histogram.data(), pair.counts.limit,
                          &pair.counts};
  TableState& state = pair.table;
  uint64_t record = state.record;
  int64_t windowStart = state.windowStart;
  int64_t consumed = state.consumed;
  int64_t lastCut = state.lastCut;
  int lastEnzyme = state.lastEnzyme;
  bool hasLastLine = state.hasLastLine;
  uint64_t lastLine = state.lastLine;
  const bool different = pair.different;
  const size_t aEnd = first.places.size();
  const size_t bEnd = second != nullptr ? second->places.size() : 0;
  const int64_t* firstPlaces = first.places.data();
  const uint32_t* firstLines = first.placeLines.data();
  const int64_t* secondPlaces =
      second != nullptr ? second->places.data() : nullptr;
  const uint32_t* secondLines =
      second != nullptr ? second->placeLines.data() : nullptr;
  const int64_t firstOuter = firstEnzyme.outerCutOffset;
  const int64_t secondOuter =
      secondEnzyme != nullptr ? secondEnzyme->outerCutOffset : 0;
  // One row's search of the window of a line: its places in the line, each
  // taken when it lies in what is left of the window.
  const auto row = [&](const int64_t* places, const uint32_t* placeLines,
                       size_t& at, size_t end, uint32_t line, int64_t lineEnd,
                       int64_t outer, int enzyme) {
    for (; at < end && placeLines[at] == line; ++at) {
      const int64_t place = places[at];
      if (place < windowStart) continue;
      const int64_t cut = place - windowStart + outer;
      const int64_t cutPosition = consumed + cut;
      sink.add(cutPosition - lastCut,
               (lastEnzyme >= 0 && lastEnzyme != enzyme && different)
                   ? kDifferentFragment
                   : kSameFragment);
      lastCut = cutPosition;
      lastEnzyme = enzyme;
      consumed = cutPosition;
      windowStart = std::min(windowStart + cut, lineEnd);
    }
  };
  size_t a = 0;
  size_t b = 0;
  while (a < aEnd || b < bEnd) {
    uint32_t m = a < aEnd ? firstLines[a] : UINT32_MAX;
    if (b < bEnd) m = std::min(m, secondLines[b]);
    const BatchLine& line = batch.lines[m];
    const uint64_t lineNumber = batch.firstLineNumber + m;
    if (record != line.record) {
      record = line.record;
      windowStart = consumed = 0;
      lastCut = 0;
      lastEnzyme = -1;
      hasLastLine = false;
    }
    if (!hasLastLine || lastLine + 1 != lineNumber) {
      // The lines since the last one searched had no site of either row: each
      // kept itself as the carried text.
      const int64_t previous = line.previousStart;
      if (consumed == windowStart || previous > consumed) {
        windowStart = consumed = previous;
      }
    }
    const int64_t lineEnd = line.start + line.length;
    row(firstPlaces, firstLines, a, aEnd, m, lineEnd, firstOuter, 0);
    if (second != nullptr) {
      row(secondPlaces, secondLines, b, bEnd, m, lineEnd, secondOuter, 1);
    }
    if (lineEnd - consumed > line.length) consumed = windowStart = line.start;
    hasLastLine = true;
    lastLine = lineNumber;
  }
  state.record = record;
  state.windowStart = windowStart;
  state.consumed = consumed;
  state.lastCut = lastCut;
  state.lastEnzyme = lastEnzyme;
  state.hasLastLine = hasLastLine;
  state.lastLine = lastLine;
}

void runTask(ScreenEngine& engine, const Task& task) {
  Slot& slot = *task.slot;
  const ScreenSettings& settings = engine.settings;
  switch (task.kind) {
    case TaskKind::kSearch: {
      const SearchJob& job = slot.jobs[task.index];
      const BatchSegment& segment = slot.batch.segments[job.segment];
      findPatterns(engine.search, slot.batch.text.get(), job.from, job.to,
                   segment.end, segment.newBegin, slot.jobHits[task.index]);
      break;
    }
    case TaskKind::kLineIndex:
      indexLines(slot);
      break;
    case TaskKind::kCollect:
      if (settings.method == ScreenMethod::kTable) {
        collectPlaces(slot, engine.enzymes[task.index],
                      slot.enzymes[task.index]);
      } else {
        collectCuts(engine, slot, engine.enzymes[task.index],
                    slot.enzymes[task.index]);
      }
      break;
    case TaskKind::kPair: {
      const PairSpec& pairSpec = settings.pairs[task.index];
      const size_t a = static_cast<size_t>(pairSpec.first);
      const SlotEnzyme* second =
          pairSpec.second >= 0
              ? &slot.enzymes[static_cast<size_t>(pairSpec.second)]
              : nullptr;
      PairState& pair = *engine.pairs[task.index];
      if (settings.method == ScreenMethod::kTable) {
        tableBatch(pair, slot.batch, engine.enzymes[a], slot.enzymes[a],
                   pairSpec.second >= 0
                       ? &engine.enzymes[static_cast<size_t>(pairSpec.second)]
                       : nullptr,
                   second);
      } else {
        tubeBatch(pair, slot.batch, slot.enzymes[a], second,
                  settings.includeEnds);
      }
      break;
    }
  }
}

// Frees the slot once every task of its batch has run.
void releaseSlot(ScreenEngine& engine, Slot& slot,
                 std::unique_lock<std::mutex>& lock) {
  const bool last = slot.batch.last;
  lock.unlock();
  clearBatch(slot.batch);
  lock.lock();
  slot.inUse = false;
  engine.freeSlots.push_back(&slot);
  if (last) engine.genomeDone = true;
  engine.changed.notify_all();
}

// What follows from `task` having run: the counts of its batch and the tasks
// that waited on it. Runs under the lock.
void finishTask(ScreenEngine& engine, const Task& task,
                std::unique_lock<std::mutex>& lock) {
  Slot& slot = *task.slot;
  Slot* next = slotOf(engine, slot.sequence + 1);
  const size_t readyBefore = engine.ready.size();
  switch (task.kind) {
    case TaskKind::kSearch:
    case TaskKind::kLineIndex:
      if (--slot.searchesLeft == 0) {
        for (size_t e = 0; e < engine.enzymes.size(); ++e) {
          pushCollectIfReady(engine, slot, e);
        }
      }
      break;
    case TaskKind::kCollect:
      slot.enzymes[task.index].collected = true;
      ++engine.batchesCollected[task.index];
      pushPairsOf(engine, slot, task.index);
      if (next != nullptr) pushCollectIfReady(engine, *next, task.index);
      --slot.collectsLeft;
      break;
    case TaskKind::kPair:
      ++engine.pairs[task.index]->batchesDone;
      if (next != nullptr) pushPairIfReady(engine, *next, task.index);
      --slot.pairsLeft;
      break;
  }
  // The finishing thread takes a task itself; the others are woken for the
  // rest.
  for (size_t added =
           engine.ready.size() - std::min(engine.ready.size(), readyBefore);
       added > 1; --added) {
    engine.work.notify_one();
  }
  if (slot.collectsLeft == 0 && slot.pairsLeft == 0 &&
      task.kind != TaskKind::kSearch && task.kind != TaskKind::kLineIndex) {
    releaseSlot(engine, slot, lock);
  }
}

void runWorker(ScreenEngine* engine) {
  std::unique_lock<std::mutex> lock(engine->mutex);
  for (;;) {
    const auto hasWork = [engine] {
      return !engine->decodingRuns.empty() || !engine->ready.empty();
    };
    if (!hasWork() && !engine->stopping) {
      const auto waitStart = Clock::now();
      engine->work.wait(lock, [&] { return engine->stopping || hasWork(); });
      engine->times.idle += secondsSince(waitStart);
    }
    // A run of the decoding still posted is run even when the thread stops:
    // the file layer waits for every one it posted.
    if (!engine->decodingRuns.empty()) {
      const DecodingRun run = engine->decodingRuns.front();
      engine->decodingRuns.pop_front();
      lock.unlock();
      const auto start = Clock::now();
      run.run(run.job);
      const double seconds = secondsSince(start);
      lock.lock();
      engine->times.decoding += seconds;
      continue;
    }
    if (engine->stopping) return;
    const Task task = engine->ready.top();
    engine->ready.pop();
    lock.unlock();
    const auto start = Clock::now();
    runTask(*engine, task);
    const double seconds = secondsSince(start);
    lock.lock();
    switch (task.kind) {
      case TaskKind::kSearch:
      case TaskKind::kLineIndex:
        engine->times.search += seconds;
        break;
      case TaskKind::kCollect:
        engine->times.sites += seconds;
        break;
      case TaskKind::kPair:
        engine->times.pairs += seconds;
        break;
    }
    finishTask(*engine, task, lock);
  }
}

// DecodeHelpers' post: a run of the decoding, ahead of every ready task.
void postDecoding(void* context, void (*run)(void* job), void* job) {
  ScreenEngine& engine = *static_cast<ScreenEngine*>(context);
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    engine.decodingRuns.push_back(DecodingRun{run, job});
  }
  engine.work.notify_one();
}

// Lends the engine's threads to the files opened while it lives.
class LentThreads {
 public:
  explicit LentThreads(const DecodeHelpers* helpers) {
    lendDecodeThreads(helpers);
  }
  ~LentThreads() { lendDecodeThreads(nullptr); }
  LentThreads(const LentThreads&) = delete;
  LentThreads& operator=(const LentThreads&) = delete;
};

void resetPairs(ScreenEngine& engine) {
  for (auto& pair : engine.pairs) {
    pair->tube = TubeState();
    pair->table = TableState();
    pair->batchesDone = 0;
    resetPairCounts(pair->counts, engine.settings.counts,
                    engine.weights.empty() ? nullptr : engine.weights.data());
  }
  for (EngineEnzyme& enzyme : engine.enzymes) {
    enzyme.deferred.clear();
    enzyme.deferredRecord = 0;
  }
  engine.batchesCollected.assign(engine.enzymes.size(), 0);
}

}  // namespace

ScreenEngine* createScreenEngine(const ScreenSettings& settings) {
  auto engine = std::make_unique<ScreenEngine>();
  engine->settings = settings;
  const bool tube = settings.method == ScreenMethod::kTube;
  std::vector<std::string> patterns;
  const auto patternOf = [&](const std::string& site) {
    for (size_t p = 0; p < patterns.size(); ++p) {
      if (patterns[p] == site) return static_cast<int>(p);
    }
    patterns.push_back(site);
    return static_cast<int>(patterns.size() - 1);
  };
  engine->horizonOffset = 0;
  for (const ScreenEnzyme& enzyme : settings.enzymes) {
    EngineEnzyme engineEnzyme;
    engineEnzyme.forward = patternOf(enzyme.site);
    engineEnzyme.length = static_cast<int64_t>(enzyme.site.size());
    engineEnzyme.forwardCut = enzyme.offset;
    engineEnzyme.reverseCut = mirroredOffset(enzyme);
    const int64_t second = engineEnzyme.length - enzyme.offset;
    engineEnzyme.outerCutOffset = std::max<int64_t>(enzyme.offset, second);
    if (tube) {
      const std::string reverse = reverseComplement(enzyme.site);
      if (reverse != enzyme.site) engineEnzyme.reverse = patternOf(reverse);
    }
    // A site not yet found begins at most length - 1 characters before the
    // batch's end; its cuts lie at least this far from there.
    const int64_t nearest =
        std::min(engineEnzyme.forwardCut, engineEnzyme.reverse >= 0
                                              ? engineEnzyme.reverseCut
                                              : engineEnzyme.forwardCut);
    engine->horizonOffset =
        std::min(engine->horizonOffset, 1 - engineEnzyme.length + nearest);
    engine->enzymes.push_back(std::move(engineEnzyme));
  }
  preparePatternSearch(engine->search, std::move(patterns));
  engine->search.plain = settings.plainSearch;
  if (settings.counts.sizeModel) {
    const size_t limit = histogramLimit(settings.counts);
    engine->weights.resize(limit);
    for (size_t length = 0; length < limit; ++length) {
      engine->weights[length] =
          fragmentWeight(settings.counts, static_cast<int64_t>(length));
    }
  }
  for (size_t i = 0; i < settings.pairs.size(); ++i) {
    const PairSpec& pairSpec = settings.pairs[i];
    auto pair = std::make_unique<PairState>();
    engine->enzymes[static_cast<size_t>(pairSpec.first)].pairs.push_back(i);
    if (pairSpec.second >= 0) {
      const ScreenEnzyme& a =
          settings.enzymes[static_cast<size_t>(pairSpec.first)];
      const ScreenEnzyme& b =
          settings.enzymes[static_cast<size_t>(pairSpec.second)];
      const std::string reversed(b.site.rbegin(), b.site.rend());
      pair->different = a.site != b.site && a.site != reversed;
      if (pairSpec.second != pairSpec.first) {
        engine->enzymes[static_cast<size_t>(pairSpec.second)].pairs.push_back(
            i);
      }
    }
    engine->pairs.push_back(std::move(pair));
  }
  resetPairs(*engine);
  for (Slot& slot : engine->slots) {
    reserveBatchText(slot.batch, settings.batchBytes + (size_t{1} << 16));
    slot.enzymes.resize(engine->enzymes.size());
    engine->freeSlots.push_back(&slot);
  }
  for (int t = 0; t < std::max(settings.threads, 1); ++t) {
    engine->threads.emplace_back(runWorker, engine.get());
  }
  return engine.release();
}

void destroyScreenEngine(ScreenEngine* engine) {
  if (engine == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(engine->mutex);
    engine->stopping = true;
  }
  engine->work.notify_all();
  for (std::thread& thread : engine->threads) thread.join();
  delete engine;
}

bool screenGenome(ScreenEngine& engine, const std::string& name,
                  const ReadProgress* progress, GenomeTotals& totals,
                  std::string& reason) {
  {
    std::unique_lock<std::mutex> lock(engine.mutex);
    engine.changed.wait(lock, [&] {
      return engine.freeSlots.size() == static_cast<size_t>(kSlotCount);
    });
    engine.genomeDone = false;
    engine.nextSequence = 0;
    engine.times = ScreenTimes();
  }
  resetPairs(engine);
  // The engine's threads decode a compressed genome beside their own work.
  const DecodeHelpers helpers{postDecoding, &engine,
                              static_cast<int>(engine.threads.size())};
  const LentThreads lent(&helpers);
  ReaderSettings reader;
  reader.batchBytes = engine.settings.batchBytes;
  reader.carriedBytes =
      engine.search.longest > 0 ? engine.search.longest - 1 : 0;
  reader.keepLines = engine.settings.method == ScreenMethod::kTable;
  BatchChannel channel{takeBatch, submitBatch, &engine};
  totals = GenomeTotals();
  const bool whole =
      readGenome(name, reader, channel, progress, totals, reason);
  std::unique_lock<std::mutex> lock(engine.mutex);
  engine.changed.wait(lock, [&] { return engine.genomeDone; });
  engine.lastTimes = engine.times;
  return whole;
}

const PairCounts& pairCounts(const ScreenEngine& engine, size_t i) {
  return engine.pairs[i]->counts;
}

ScreenTimes screenTimes(const ScreenEngine& engine) { return engine.lastTimes; }

}  // namespace torvapex
