#include "screen/screen_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "screen/site_finder.h"

namespace torvapex {
namespace {

// Places searched by one job of the search: enough to split a batch among the
// threads, few enough jobs to cost nothing.
constexpr size_t kSearchJobBytes = size_t{64} << 10;
// Batches: one filled by the reader while the engine works on the other.
constexpr int kBatchCount = 2;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

// Runs jobs 0 to count - 1 on the pool's threads and the caller's.
struct WorkerPool {
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  const std::function<void(size_t)>* job = nullptr;
  size_t jobCount = 0;
  std::atomic<size_t> next{0};
  uint64_t generation = 0;
  size_t busy = 0;
  bool stopping = false;
};

void workOn(WorkerPool& pool, const std::function<void(size_t)>& job,
            size_t count) {
  for (;;) {
    const size_t i = pool.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    job(i);
  }
}

void runWorker(WorkerPool* pool) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->wake.wait(lock,
                    [&] { return pool->stopping || pool->generation != seen; });
    if (pool->stopping) return;
    seen = pool->generation;
    const std::function<void(size_t)>* job = pool->job;
    const size_t count = pool->jobCount;
    lock.unlock();
    workOn(*pool, *job, count);
    lock.lock();
    if (--pool->busy == 0) pool->finished.notify_one();
  }
}

void runJobs(WorkerPool& pool, size_t count,
             const std::function<void(size_t)>& job) {
  if (count == 0) return;
  if (pool.threads.empty() || count == 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.job = &job;
    pool.jobCount = count;
    pool.next.store(0, std::memory_order_relaxed);
    pool.busy = pool.threads.size();
    ++pool.generation;
  }
  pool.wake.notify_all();
  workOn(pool, job, count);
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.finished.wait(lock, [&] { return pool.busy == 0; });
}

// One enzyme as the engine uses it.
struct EngineEnzyme {
  int forward = -1;  // pattern of its site
  int reverse = -1;  // tube: pattern of its reverse complement, -1 when equal
  int64_t length = 0;
  int64_t forwardCut = 0;  // tube: cut after start + this
  int64_t reverseCut = 0;
  int64_t outerCutOffset = 0;  // table: the main program's outer offset
  // Per batch. Tube: the cuts (record positions), cutsEnd[g] the end of
  // segment g's; deferred: cuts of the open record not yet final.
  std::vector<int64_t> cuts;
  std::vector<size_t> cutsEnd;
  std::vector<int64_t> deferred;
  uint64_t deferredRecord = 0;
  std::vector<int64_t> scratch;
  std::vector<int64_t> scratchReverse;
  // Table: the places of the site (record characters before each) and the
  // batch's line each ends in.
  std::vector<int64_t> places;
  std::vector<uint32_t> placeLines;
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

  // The search's jobs and their hits, reused from batch to batch.
  struct SearchJob {
    size_t segment = 0;
    uint64_t from = 0;
    uint64_t to = 0;
  };
  std::vector<SearchJob> jobs;
  std::vector<std::vector<std::vector<uint64_t>>> jobHits;
  std::vector<size_t> segmentJobsEnd;
  std::vector<uint32_t> blockFirstLine;  // table: first line ending past 64 b
  std::vector<size_t> pairOrder;
  std::vector<uint64_t> pairCost;

  WorkerPool pool;

  // The batches and the engine's thread.
  GenomeBatch batches[kBatchCount];
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<GenomeBatch*> freeBatches;
  std::deque<GenomeBatch*> filledBatches;
  bool genomeDone = false;
  bool stopping = false;
  std::thread thread;
  ScreenTimes times;
};

namespace {

GenomeBatch* takeBatch(void* context) {
  ScreenEngine& engine = *static_cast<ScreenEngine*>(context);
  std::unique_lock<std::mutex> lock(engine.mutex);
  engine.changed.wait(lock, [&] { return !engine.freeBatches.empty(); });
  GenomeBatch* batch = engine.freeBatches.front();
  engine.freeBatches.pop_front();
  return batch;
}

void submitBatch(void* context, GenomeBatch* batch) {
  ScreenEngine& engine = *static_cast<ScreenEngine*>(context);
  {
    std::lock_guard<std::mutex> guard(engine.mutex);
    engine.filledBatches.push_back(batch);
  }
  engine.changed.notify_all();
}

// The search's jobs for a batch: every segment with characters of its own, in
// pieces of kSearchJobBytes places.
void planSearch(ScreenEngine& engine, const GenomeBatch& batch) {
  engine.jobs.clear();
  engine.segmentJobsEnd.clear();
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    if (segment.end > segment.newBegin) {
      for (uint64_t from = segment.begin; from < segment.end;
           from += kSearchJobBytes) {
        engine.jobs.push_back(ScreenEngine::SearchJob{
            g, from, std::min<uint64_t>(from + kSearchJobBytes, segment.end)});
      }
    }
    engine.segmentJobsEnd.push_back(engine.jobs.size());
  }
  const size_t patternCount = engine.search.patterns.size();
  if (engine.jobHits.size() < engine.jobs.size()) {
    engine.jobHits.resize(engine.jobs.size());
  }
  for (size_t j = 0; j < engine.jobs.size(); ++j) {
    engine.jobHits[j].resize(patternCount);
    for (auto& hits : engine.jobHits[j]) hits.clear();
  }
}

void runSearchJob(ScreenEngine& engine, const GenomeBatch& batch, size_t j) {
  const ScreenEngine::SearchJob& job = engine.jobs[j];
  const BatchSegment& segment = batch.segments[job.segment];
  findPatterns(engine.search, batch.text.get(), job.from, job.to, segment.end,
               segment.newBegin, engine.jobHits[j]);
}

// Record position of the character at `offset` of segment `segment`.
inline int64_t recordPositionOf(const BatchSegment& segment, uint64_t offset) {
  return segment.recordPosition + static_cast<int64_t>(offset - segment.begin);
}

// Tube: the enzyme's cuts in the batch, segment by segment, sorted, each
// place once, those outside their record dropped, those of the open record
// that a later site could still precede kept back.
void collectCuts(ScreenEngine& engine, const GenomeBatch& batch,
                 EngineEnzyme& enzyme) {
  enzyme.cuts.clear();
  enzyme.cutsEnd.clear();
  size_t jobStart = 0;
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    const size_t jobEnd = engine.segmentJobsEnd[g];
    std::vector<int64_t>& forward = enzyme.scratch;
    std::vector<int64_t>& reverse = enzyme.scratchReverse;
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
           engine.jobHits[j][static_cast<size_t>(enzyme.forward)]) {
        forward.push_back(recordPositionOf(segment, s) + enzyme.forwardCut);
      }
      if (enzyme.reverse >= 0) {
        for (const uint64_t s :
             engine.jobHits[j][static_cast<size_t>(enzyme.reverse)]) {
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
        enzyme.cuts.push_back(cut);
      } else if (cut >= horizon) {
        enzyme.deferred.push_back(cut);
      } else {
        enzyme.cuts.push_back(cut);
      }
    }
    if (!segment.recordEnds) enzyme.deferredRecord = segment.record;
    enzyme.cutsEnd.push_back(enzyme.cuts.size());
  }
}

// Table: the places of the enzyme's site and the line each ends in.
void collectPlaces(ScreenEngine& engine, const GenomeBatch& batch,
                   EngineEnzyme& enzyme) {
  enzyme.places.clear();
  enzyme.placeLines.clear();
  size_t jobStart = 0;
  const std::vector<BatchLine>& lines = batch.lines;
  for (size_t g = 0; g < batch.segments.size(); ++g) {
    const BatchSegment& segment = batch.segments[g];
    const size_t jobEnd = engine.segmentJobsEnd[g];
    for (size_t j = jobStart; j < jobEnd; ++j) {
      for (const uint64_t s :
           engine.jobHits[j][static_cast<size_t>(enzyme.forward)]) {
        const uint64_t end = s + static_cast<uint64_t>(enzyme.length);
        size_t line = engine.blockFirstLine[(end - 1) >> 6];
        while (lines[line].endOffset < end) ++line;
        enzyme.places.push_back(recordPositionOf(segment, s));
        enzyme.placeLines.push_back(static_cast<uint32_t>(line));
      }
    }
    jobStart = jobEnd;
  }
}

void indexLines(ScreenEngine& engine, const GenomeBatch& batch) {
  const size_t blocks = (batch.size >> 6) + 1;
  engine.blockFirstLine.assign(blocks, 0);
  size_t line = 0;
  for (size_t b = 0; b < blocks; ++b) {
    while (line < batch.lines.size() && batch.lines[line].endOffset <= b * 64) {
      ++line;
    }
    engine.blockFirstLine[b] = static_cast<uint32_t>(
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

void tubeBatch(PairState& pair, const GenomeBatch& batch,
               const EngineEnzyme& first, const EngineEnzyme* second,
               bool includeEnds) {
  const FragmentSink sink{pair.counts.histogram.data(), pair.counts.limit,
                          &pair.counts};
  uint64_t record = pair.tube.record;
  int64_t lastCut = pair.tube.lastCut;
  int lastEnzyme = pair.tube.lastEnzyme;
  const auto cutAt = [&](int64_t cut, int enzyme) {
    if (lastEnzyme < 0) {
      if (includeEnds && cut > 0) sink.add(cut, kSameFragment);
    } else {
      if (cut == lastCut) return;
      sink.add(cut - lastCut,
               enzyme != lastEnzyme ? kDifferentFragment : kSameFragment);
    }
    lastCut = cut;
    lastEnzyme = enzyme;
  };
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
    while (a < aEnd && b < bEnd) {
      if (firstCuts[a] <= secondCuts[b]) {
        cutAt(firstCuts[a++], 0);
      } else {
        cutAt(secondCuts[b++], 1);
      }
    }
    for (; a < aEnd; ++a) cutAt(firstCuts[a], 0);
    for (; b < bEnd; ++b) cutAt(secondCuts[b], 1);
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
                const EngineEnzyme& first, const EngineEnzyme* second) {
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
  const int64_t firstOuter = first.outerCutOffset;
  const int64_t secondOuter = second != nullptr ? second->outerCutOffset : 0;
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

void processBatch(ScreenEngine& engine, GenomeBatch& batch) {
  const ScreenSettings& settings = engine.settings;
  const bool table = settings.method == ScreenMethod::kTable;
  auto start = std::chrono::steady_clock::now();
  planSearch(engine, batch);
  const std::function<void(size_t)> search = [&](size_t j) {
    runSearchJob(engine, batch, j);
  };
  runJobs(engine.pool, engine.jobs.size(), search);
  engine.times.search += secondsSince(start);

  start = std::chrono::steady_clock::now();
  if (table) indexLines(engine, batch);
  const std::function<void(size_t)> collect = [&](size_t e) {
    if (table) {
      collectPlaces(engine, batch, engine.enzymes[e]);
    } else {
      collectCuts(engine, batch, engine.enzymes[e]);
    }
  };
  runJobs(engine.pool, engine.enzymes.size(), collect);
  engine.times.sites += secondsSince(start);

  start = std::chrono::steady_clock::now();
  // The costliest pairs first, so that the threads end together.
  const size_t pairCount = engine.pairs.size();
  engine.pairCost.resize(pairCount);
  for (size_t i = 0; i < pairCount; ++i) {
    const PairSpec& spec = settings.pairs[i];
    const EngineEnzyme& first = engine.enzymes[static_cast<size_t>(spec.first)];
    uint64_t cost = table ? first.places.size() : first.cuts.size();
    if (spec.second >= 0) {
      const EngineEnzyme& second =
          engine.enzymes[static_cast<size_t>(spec.second)];
      cost += table ? second.places.size() : second.cuts.size();
    }
    engine.pairCost[i] = cost;
  }
  engine.pairOrder.resize(pairCount);
  for (size_t i = 0; i < pairCount; ++i) engine.pairOrder[i] = i;
  std::stable_sort(engine.pairOrder.begin(), engine.pairOrder.end(),
                   [&](size_t x, size_t y) {
                     return engine.pairCost[x] > engine.pairCost[y];
                   });
  const std::function<void(size_t)> pairWork = [&](size_t k) {
    const size_t i = engine.pairOrder[k];
    const PairSpec& spec = settings.pairs[i];
    const EngineEnzyme& first = engine.enzymes[static_cast<size_t>(spec.first)];
    const EngineEnzyme* second =
        spec.second >= 0 ? &engine.enzymes[static_cast<size_t>(spec.second)]
                         : nullptr;
    if (table) {
      tableBatch(*engine.pairs[i], batch, first, second);
    } else {
      tubeBatch(*engine.pairs[i], batch, first, second, settings.includeEnds);
    }
  };
  runJobs(engine.pool, pairCount, pairWork);
  engine.times.pairs += secondsSince(start);
}

void runEngine(ScreenEngine* engine) {
  std::unique_lock<std::mutex> lock(engine->mutex);
  for (;;) {
    const auto waitStart = std::chrono::steady_clock::now();
    engine->changed.wait(lock, [engine] {
      return engine->stopping || !engine->filledBatches.empty();
    });
    if (engine->stopping) return;
    engine->times.waiting += secondsSince(waitStart);
    GenomeBatch* batch = engine->filledBatches.front();
    engine->filledBatches.pop_front();
    lock.unlock();
    processBatch(*engine, *batch);
    const bool last = batch->last;
    clearBatch(*batch);
    lock.lock();
    engine->freeBatches.push_back(batch);
    if (last) engine->genomeDone = true;
    engine->changed.notify_all();
  }
}

void resetPairs(ScreenEngine& engine) {
  for (auto& pair : engine.pairs) {
    pair->tube = TubeState();
    pair->table = TableState();
    resetPairCounts(pair->counts, engine.settings.counts,
                    engine.weights.empty() ? nullptr : engine.weights.data());
  }
  for (EngineEnzyme& enzyme : engine.enzymes) {
    enzyme.deferred.clear();
    enzyme.deferredRecord = 0;
  }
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
  for (const PairSpec& spec : settings.pairs) {
    auto pair = std::make_unique<PairState>();
    if (spec.second >= 0) {
      const ScreenEnzyme& a = settings.enzymes[static_cast<size_t>(spec.first)];
      const ScreenEnzyme& b =
          settings.enzymes[static_cast<size_t>(spec.second)];
      const std::string reversed(b.site.rbegin(), b.site.rend());
      pair->different = a.site != b.site && a.site != reversed;
    }
    engine->pairs.push_back(std::move(pair));
  }
  resetPairs(*engine);
  for (GenomeBatch& batch : engine->batches) {
    reserveBatchText(batch, settings.batchBytes + (size_t{1} << 16));
    engine->freeBatches.push_back(&batch);
  }
  for (int t = 1; t < settings.threads; ++t) {
    engine->pool.threads.emplace_back(runWorker, &engine->pool);
  }
  engine->thread = std::thread(runEngine, engine.get());
  return engine.release();
}

void destroyScreenEngine(ScreenEngine* engine) {
  if (engine == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(engine->mutex);
    engine->stopping = true;
  }
  engine->changed.notify_all();
  engine->thread.join();
  {
    std::lock_guard<std::mutex> guard(engine->pool.mutex);
    engine->pool.stopping = true;
  }
  engine->pool.wake.notify_all();
  for (std::thread& thread : engine->pool.threads) thread.join();
  delete engine;
}

bool screenGenome(ScreenEngine& engine, const std::string& name,
                  const ReadProgress* progress, GenomeTotals& totals,
                  std::string& reason) {
  {
    std::unique_lock<std::mutex> lock(engine.mutex);
    engine.changed.wait(lock, [&] {
      return engine.freeBatches.size() == static_cast<size_t>(kBatchCount);
    });
    engine.genomeDone = false;
  }
  resetPairs(engine);
  engine.times = ScreenTimes();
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
  return whole;
}

const PairCounts& pairCounts(const ScreenEngine& engine, size_t i) {
  return engine.pairs[i]->counts;
}

ScreenTimes screenTimes(const ScreenEngine& engine) { return engine.times; }

}  // namespace torvapex
