// Micro-benchmarks of the digestion engine's hot parts: the line reader, the
// site search and the fragment counter, each on synthetic inputs built once
// from a fixed seed outside the timed loop. Typical inputs (random ACGT) stand
// beside adversarial ones (all A, densely packed sites, 50 enzymes, empty
// lines).
//
// Run: build-dir/torvapex_bench --benchmark_min_time=0.01
// The figures are throughputs (bytes/s or items/s); nothing here fails on a
// timing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/fragment_counter.h"
#include "digest/search/search_level.h"
#include "digest/sequence_reader.h"
#include "digest/site_search.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"
#include "support/eight_enzymes.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

constexpr uint64_t kSeed = 20240611;
constexpr size_t kScanBytes = size_t{1} << 20;  // sequence bytes per timed pass

// `length` random bytes drawn from `alphabet`.
std::string randomText(std::mt19937_64& random, size_t length,
                       std::string_view alphabet) {
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text(length, ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

// `pattern` repeated up to `length` bytes.
std::string repeatedText(std::string_view pattern, size_t length) {
  std::string text;
  text.reserve(length);
  while (text.size() < length) text.append(pattern);
  text.resize(length);
  return text;
}

// Cuts `sequence` into lines of `lineLength` bytes (the last one may be
// shorter).
std::vector<std::string> splitLines(const std::string& sequence,
                                    size_t lineLength) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < sequence.size(); at += lineLength) {
    lines.push_back(sequence.substr(at, lineLength));
  }
  return lines;
}

// The search level of a benchmark's last argument (0 plain, 1 SSE2, 2 AVX2),
// set for the searches; false, with the benchmark skipped, when the processor
// does not run it.
bool useLevel(benchmark::State& state, int argument) {
  const SearchLevel wanted = static_cast<SearchLevel>(state.range(argument));
  if (setSearchLevel(wanted) != wanted) {
    setSearchLevel(bestSearchLevel());
    state.SkipWithError("this processor does not run that search level");
    return false;
  }
  return true;
}

// Every level from the highest down, as benchmark arguments.
const std::vector<int64_t> kLevels = {2, 1, 0};

// ---------------------------------------------------------------------------
// Line reader: openFile, then atEndOfFile / readLineView to the end, closeFile.

// A synthetic FASTA file written once to a temporary folder and removed at
// exit: records of 1 MiB of random sequence in lines of `lineLength` bases,
// lower and upper case mixed, LF line ends.
class FastaFile {
 public:
  FastaFile(size_t lineLength, size_t totalBytes) {
    char pattern[] = "/tmp/torvapex_bench_XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) return;
    close(fd);
    path_ = pattern;
    std::mt19937_64 random(kSeed + lineLength);
    std::string contents;
    contents.reserve(totalBytes + (totalBytes / lineLength) + 4096);
    int record = 0;
    while (contents.size() < totalBytes) {
      contents += ">synthetic_record_" + std::to_string(++record) +
                  " random sequence for the reader benchmark\n";
      const std::string sequence =
          randomText(random, size_t{1} << 20, "ACGTACGTACGTacgtN");
      for (size_t at = 0; at < sequence.size(); at += lineLength) {
        contents.append(sequence, at, lineLength);
        contents.push_back('\n');
      }
    }
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (file == nullptr) {
      path_.clear();
      return;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(),
                                     file) == contents.size();
    if (std::fclose(file) != 0 || !written) {
      std::remove(path_.c_str());
      path_.clear();
      return;
    }
    bytes_ = static_cast<int64_t>(contents.size());
  }
  ~FastaFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  FastaFile(const FastaFile&) = delete;
  FastaFile& operator=(const FastaFile&) = delete;

  const std::string& path() const { return path_; }  // empty if not written
  int64_t bytes() const { return bytes_; }

 private:
  std::string path_;
  int64_t bytes_ = 0;
};

const FastaFile& fastaFile(size_t lineLength) {
  constexpr size_t kFileBytes = size_t{32} << 20;
  static FastaFile columns80(80, kFileBytes);
  static FastaFile oneLinePerRecord(size_t{1} << 20, kFileBytes);
  return lineLength == 80 ? columns80 : oneLinePerRecord;
}

// Args: line length, 80 or 1 MiB (one line per record); search level; 1 to
// read the lines already buffered first, as the digestion does
// (peekBufferedLines, takeBufferedLines, and readLineView for the others).
void BM_ReadLines(benchmark::State& state) {
  const FastaFile& file = fastaFile(static_cast<size_t>(state.range(0)));
  if (file.path().empty()) {
    state.SkipWithError("cannot write the temporary FASTA file");
    return;
  }
  if (!useLevel(state, 1)) return;
  int64_t lines = 0;
  for (auto _ : state) {
    const int16_t number = freeFileNumber();
    openFile(file.path(), FileMode::kReading, number);
    if (failurePending()) {
      state.SkipWithError("cannot open the temporary FASTA file");
      failureState().pendingFailure = 0;
      failureState().eventFlag.store(false);
      return;
    }
    std::string_view line;
    if (state.range(2) != 0) {
      BufferedLines buffered;
      for (;;) {
        peekBufferedLines(number, buffered);
        size_t bytes = 0;
        for (size_t i = 0; i < buffered.count; ++i) {
          benchmark::DoNotOptimize(buffered.lines[i].data());
          bytes += buffered.taken[i];
        }
        lines += static_cast<int64_t>(buffered.count);
        takeBufferedLines(number, bytes);
        if (buffered.count != 0) continue;
        if (atEndOfFile(number) || !readLineView(number, line)) break;
        benchmark::DoNotOptimize(line.data());
        ++lines;
      }
    } else {
      while (!atEndOfFile(number)) {
        if (!readLineView(number, line)) break;
        benchmark::DoNotOptimize(line.data());
        ++lines;
      }
    }
    closeFile(number);
    if (failurePending()) {
      state.SkipWithError("a read of the temporary FASTA file failed");
      failureState().pendingFailure = 0;
      failureState().eventFlag.store(false);
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * file.bytes());
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines),
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadLines)
    ->ArgNames({"line", "level", "buffered"})
    ->ArgsProduct({{80, 1 << 20}, kLevels, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The line-end search alone (lineEndOffset), over 4 MiB of bytes in memory:
// lines of 60 or 80 bases, where each search ends after a line, or one line
// of 1 MiB after the other. Args: line length; search level.
void BM_LineEndOffset(benchmark::State& state) {
  const size_t lineLength = static_cast<size_t>(state.range(0));
  if (!useLevel(state, 1)) return;
  constexpr size_t kBytes = size_t{4} << 20;
  std::mt19937_64 random(kSeed + lineLength);
  std::string bytes;
  bytes.reserve(kBytes + lineLength + 64);
  while (bytes.size() < kBytes) {
    bytes += randomText(random, lineLength, "ACGTacgtN");
    bytes += '\n';
  }
  const size_t size = bytes.size();
  // The search may load up to 63 bytes past the data.
  bytes.append(64, 'A');
  const char* const data = bytes.data();
  for (auto _ : state) {
    size_t lines = 0;
    for (size_t at = 0; at < size; ++lines) {
      at += lineEndOffset(data + at, size - at) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_LineEndOffset)
    ->ArgNames({"line", "level"})
    ->ArgsProduct({{60, 80, 1 << 20}, kLevels});

// ---------------------------------------------------------------------------
// Site search: prepareScan with the given parameters, then scanLine over the
// lines of one record per timed pass.

// The scan of one run with its own counter and distribution (bin 5, max 1000).
struct ScanFixture {
  explicit ScanFixture(const WorkingParameters& runParameters)
      : parameters(runParameters) {
    resetDistribution(distribution, parameters.binSize,
                      parameters.maxFragmentLength);
    resetFragments(counter);
    prepareScan(scan, digestSettings(parameters), counter, distribution);
  }
  WorkingParameters parameters;
  FragmentCounter counter;
  LengthDistribution distribution;
  CutScanState scan;
};

WorkingParameters defaultParameters() {
  WorkingParameters parameters;
  setDefaults(parameters);
  return parameters;
}

// 50 enzymes with random 4- to 6-base sites and random cut offsets.
WorkingParameters fiftyEnzymes() {
  WorkingParameters parameters = defaultParameters();
  std::mt19937_64 random(kSeed + 50);
  std::uniform_int_distribution<size_t> siteLength(4, 6);
  parameters.enzymeCount = kMaxEnzymes;
  for (int number = 1; number <= kMaxEnzymes; ++number) {
    EnzymeEntry& entry = parameters.enzymes.row(number);
    entry.site = randomText(random, siteLength(random), "ACGT");
    std::uniform_int_distribution<int32_t> offset(
        0, static_cast<int32_t>(entry.site.size()));
    entry.siteCutOffset = offset(random);
    entry.name = "E" + std::to_string(number);
    deriveSecondStrand(entry);
  }
  return parameters;
}

// The defaults followed by six common enzymes: the eight rows of the
// whole-program benchmark's many-enzyme case (bench/run_bench.sh).
WorkingParameters eightEnzymes() {
  WorkingParameters parameters = defaultParameters();
  useEightEnzymes(parameters);
  return parameters;
}

enum ScanInput : int {
  kRandomAcgt = 0,  // typical genome-like text
  kAllA = 1,        // every byte starts "AATT" but no site occurs
  kDenseSites = 2,  // "CATGAATT" repeated: a cut every 4 bytes
  kRandomFiftyEnzymes = 3,
  kEmptyLines = 4,
  kRandomEightEnzymes = 5,
};

const char* scanInputName(int input) {
  switch (input) {
    case kRandomAcgt:
      return "random ACGT";
    case kAllA:
      return "all A";
    case kDenseSites:
      return "CATGAATT repeated";
    case kRandomFiftyEnzymes:
      return "random ACGT, 50 enzymes";
    case kEmptyLines:
      return "empty lines";
    case kRandomEightEnzymes:
      return "random ACGT, 8 enzymes";
  }
  return "?";
}

std::vector<std::string> scanLines(int input, size_t lineLength) {
  std::mt19937_64 random(kSeed + static_cast<uint64_t>(input));
  switch (input) {
    case kAllA:
      return splitLines(std::string(kScanBytes, 'A'), lineLength);
    case kDenseSites:
      return splitLines(repeatedText("CATGAATT", kScanBytes), lineLength);
    case kEmptyLines:
      return std::vector<std::string>(kScanBytes / 80);
    default:
      return splitLines(randomText(random, kScanBytes, "ACGT"), lineLength);
  }
}

// Args: input kind, line length, search level.
void BM_ScanLine(benchmark::State& state) {
  const int input = static_cast<int>(state.range(0));
  const size_t lineLength = static_cast<size_t>(state.range(1));
  if (!useLevel(state, 2)) return;
  const std::vector<std::string> lines = scanLines(input, lineLength);
  ScanFixture fixture(input == kRandomFiftyEnzymes   ? fiftyEnzymes()
                      : input == kRandomEightEnzymes ? eightEnzymes()
                                                     : defaultParameters());
  int64_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  for (auto _ : state) {
    resetScan(fixture.scan);
    resetFragments(fixture.counter);
    int64_t charactersRead = 0;
    for (const std::string& line : lines) {
      charactersRead += static_cast<int64_t>(line.size());
      scanLine(fixture.scan, line, charactersRead);
    }
    benchmark::DoNotOptimize(fixture.counter.lastCut);
  }
  state.SetLabel(scanInputName(input));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(lines.size()));
  int64_t cuts = 0;
  for (const auto& row : fixture.distribution.counts) cuts += row[0] + row[1];
  state.counters["cuts_per_pass"] =
      static_cast<double>(cuts) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScanLine)
    ->ArgNames({"input", "line", "level"})
    ->ArgsProduct({{kRandomAcgt, kAllA, kDenseSites}, {80, 1 << 20}, kLevels})
    ->ArgsProduct({{kRandomEightEnzymes}, {60, 80, 1 << 20}, kLevels})
    ->Args({kRandomFiftyEnzymes, 80, 2})
    ->Args({kRandomFiftyEnzymes, 80, 0})
    ->Args({kEmptyLines, 0, 2});

// The sites of BM_FindSite, by length: the default two, and longer ones that
// take the fixed-width check (up to 16 bytes) or memcmp (beyond).
const char* const kFindSites[] = {"CATG",
                                  "AATT",
                                  "GAATTC",
                                  "GCGGCCGC",
                                  "GGTACCGAATTC",
                                  "GATCGATCGATCGATCGATC",
                                  "AAAAAAAAAAAAAAAAAAAA"};

// The first-occurrence search alone: findSite over 1 MiB (with the slack it
// may read past the end), restarted after each hit as the scan does.
// Args: input kind (random ACGT, all A, CATGAATT repeated), site (an index
// into kFindSites), search level.
void BM_FindSite(benchmark::State& state) {
  const int input = static_cast<int>(state.range(0));
  const std::string_view site = kFindSites[state.range(1)];
  if (!useLevel(state, 2)) return;
  std::vector<std::string> lines = scanLines(input, kScanBytes);
  std::string text = lines.front();
  const size_t length = text.size();
  text.append(kWindowSlack, '\0');
  int64_t hits = 0;
  for (auto _ : state) {
    const char* from = text.data();
    const char* const end = text.data() + length;
    while (const char* at = findSite(from, end, site.data(), site.size())) {
      ++hits;
      from = at + site.size();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(std::string(scanInputName(input)) + ", " + std::string(site));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
  state.counters["hits_per_pass"] =
      static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindSite)
    ->ArgNames({"input", "site", "level"})
    ->ArgsProduct({{kRandomAcgt}, {0, 2, 3, 4, 5}, kLevels})
    ->ArgsProduct({{kAllA}, {0, 1, 6}, kLevels})
    ->ArgsProduct({{kDenseSites}, {0}, kLevels});

// The reader's own path for one line, on lower-case random text:
// scanLineAsRead (scanSequenceLine, and where that does not take the line,
// beginLine, capitaliseInto and scanWindow); then finishScan.
// Args: line length, enzymes (2: the defaults, 8: those of BM_ScanLine's
// input 5), search level.
void BM_CapitaliseAndScan(benchmark::State& state) {
  const size_t lineLength = static_cast<size_t>(state.range(0));
  if (!useLevel(state, 2)) return;
  std::mt19937_64 random(kSeed + 7);
  const std::vector<std::string> lines =
      splitLines(randomText(random, kScanBytes, "acgt"), lineLength);
  ScanFixture fixture(state.range(1) == 8 ? eightEnzymes()
                                          : defaultParameters());
  for (auto _ : state) {
    resetScan(fixture.scan);
    resetFragments(fixture.counter);
    int64_t charactersRead = 0;
    for (const std::string& line : lines) {
      charactersRead += static_cast<int64_t>(line.size());
      scanLineAsRead(fixture.scan, line, charactersRead);
    }
    finishScan(fixture.scan);
    benchmark::DoNotOptimize(fixture.counter.lastCut);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kScanBytes));
  state.counters["lines"] =
      benchmark::Counter(static_cast<double>(lines.size()) *
                             static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CapitaliseAndScan)
    ->ArgNames({"line", "enzymes", "level"})
    ->ArgsProduct({{60, 80, 1 << 20}, {2, 8}, kLevels});

// ---------------------------------------------------------------------------
// Progress timer: runDigestion with the timer's refreshes, against the same
// digestion whose timer never comes due.

// A 4 GiB input served from memory: a 4 MiB block of 80-column FASTA (random
// ACGT records, mixed case) repeated. The platform is the POSIX one except
// that this one input is read from the block, and that console output is
// counted and dropped; the clock, the clock thread and the console code are
// the program's own.
constexpr const char* kServedName = "torvapex-bench-served.fa";
constexpr PlatformHandle kServedHandle = 1 << 20;
constexpr uint64_t kServedBytes = uint64_t{4} << 30;

struct ServedInput {
  std::string block;
  uint64_t position = 0;
  // Form feeds written to the console: each refresh clears it with one.
  uint64_t clears = 0;
  Platform previous;
};

ServedInput& servedInput() {
  static ServedInput served = [] {
    ServedInput input;
    std::mt19937_64 random(kSeed + 80);
    int record = 0;
    while (input.block.size() < (size_t{4} << 20)) {
      input.block += ">served_record_" + std::to_string(++record) + "\n";
      const std::string sequence =
          randomText(random, size_t{1} << 16, "ACGTACGTACGTacgt");
      for (size_t at = 0; at < sequence.size(); at += 80) {
        input.block.append(sequence, at, 80);
        input.block.push_back('\n');
      }
    }
    return input;
  }();
  return served;
}

bool isServedPath(const std::string& path) {
  const std::string_view name = kServedName;
  return path.size() >= name.size() &&
         std::string_view(path).substr(path.size() - name.size()) == name;
}

PlatformHandle servedOpenPath(const std::string& path, bool forWriting) {
  if (!forWriting && isServedPath(path)) {
    servedInput().position = 0;
    return kServedHandle;
  }
  return servedInput().previous.openPath(path, forWriting);
}

int64_t servedReadBytes(PlatformHandle handle, void* buffer, size_t size) {
  if (handle != kServedHandle) {
    return servedInput().previous.readBytes(handle, buffer, size);
  }
  ServedInput& served = servedInput();
  char* target = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size && served.position < kServedBytes) {
    const size_t at =
        static_cast<size_t>(served.position % served.block.size());
    const size_t piece = static_cast<size_t>(
        std::min<uint64_t>({size - done, served.block.size() - at,
                            kServedBytes - served.position}));
    std::memcpy(target + done, served.block.data() + at, piece);
    done += piece;
    served.position += piece;
  }
  return static_cast<int64_t>(done);
}

int64_t servedFileSize(PlatformHandle handle) {
  if (handle != kServedHandle) {
    return servedInput().previous.fileSize(handle);
  }
  return static_cast<int64_t>(kServedBytes);
}

void servedCloseHandle(PlatformHandle handle) {
  if (handle != kServedHandle) servedInput().previous.closeHandle(handle);
}

void servedWriteStandardOutput(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  servedInput().clears +=
      static_cast<uint64_t>(std::count(bytes, bytes + size, '\f'));
}

bool servedIsTerminal() { return false; }

// Puts the served platform in place for its lifetime; no clock thread runs
// while the platform changes.
class ServedPlatform {
 public:
  ServedPlatform() {
    Platform platform = posixPlatform();
    platform.openPath = servedOpenPath;
    platform.readBytes = servedReadBytes;
    platform.fileSize = servedFileSize;
    platform.closeHandle = servedCloseHandle;
    platform.writeStandardOutput = servedWriteStandardOutput;
    platform.standardOutputIsTerminal = servedIsTerminal;
    stopProgressClock();
    servedInput().previous = installPlatform(platform);
    servedInput().clears = 0;
  }
  ~ServedPlatform() {
    stopProgressClock();
    installPlatform(servedInput().previous);
  }
  ServedPlatform(const ServedPlatform&) = delete;
  ServedPlatform& operator=(const ServedPlatform&) = delete;
};

// Arg: the progress interval in seconds: 1 (the program's), 32767 (never due
// within a run: the same digestion without refreshes), or 0 (a refresh every
// millisecond or so, a thousand times the program's rate).
void BM_ProgressTimer(benchmark::State& state) {
  ServedInput& served = servedInput();
  const ServedPlatform platform;
  WorkingParameters parameters = defaultParameters();
  parameters.inputFileName = kServedName;
  parameters.progressInterval = static_cast<int16_t>(state.range(0));
  SequenceRecord record;
  LengthDistribution distribution;
  for (auto _ : state) {
    ProgressTimer& timer = runDigestion(parameters, record, distribution);
    stopProgressTimer(timer);
    if (failurePending()) {
      state.SkipWithError("the digestion raised a failure");
      failureState().pendingFailure = 0;
      failureState().eventFlag.store(false);
      break;
    }
    benchmark::DoNotOptimize(distribution.counts.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(kServedBytes));
  state.counters["refreshes_per_run"] = static_cast<double>(served.clears) /
                                        static_cast<double>(state.iterations());
}
BENCHMARK(BM_ProgressTimer)
    ->ArgName("interval_s")
    ->Arg(1)
    ->Arg(32767)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One refresh of the progress display alone, as the program's thread runs it
// at a step end, on the served platform's console.
void BM_ProgressRefresh(benchmark::State& state) {
  const ServedPlatform platform;
  WorkingParameters parameters = defaultParameters();
  SequenceRecord record;
  record.recordNumber = 712;
  record.headerText =
      ">copy17_CP003200.1 Klebsiella pneumoniae, complete genome";
  record.charactersRead = 5333942;
  for (auto _ : state) {
    refreshProgressDisplay(progressSettings(parameters), record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressRefresh);

// ---------------------------------------------------------------------------
// Fragment counter alone: addCut over precomputed cut positions.

constexpr size_t kCuts = size_t{1} << 16;

// Args: largest gap between two cuts (8 keeps every fragment in the first bins,
// 2000 spreads them over all bins and the overflow bin), number of distinct
// enzymes that cut (2 default rows, or 50 with random sites).
void BM_AddCut(benchmark::State& state) {
  const int64_t largestGap = state.range(0);
  const int enzymes = static_cast<int>(state.range(1));
  const WorkingParameters parameters =
      enzymes == kMaxEnzymes ? fiftyEnzymes() : defaultParameters();
  std::mt19937_64 random(kSeed + static_cast<uint64_t>(largestGap));
  std::uniform_int_distribution<int64_t> gap(1, largestGap);
  std::uniform_int_distribution<int> row(1, enzymes);
  std::vector<int64_t> positions(kCuts);
  std::vector<const EnzymeEntry*> entries(kCuts);
  int64_t position = 0;
  for (size_t i = 0; i < kCuts; ++i) {
    position += gap(random);
    positions[i] = position;
    entries[i] = &parameters.enzymes.row(row(random));
  }
  LengthDistribution distribution;
  resetDistribution(distribution, parameters.binSize,
                    parameters.maxFragmentLength);
  FragmentCounter counter;
  for (auto _ : state) {
    resetFragments(counter);
    for (size_t i = 0; i < kCuts; ++i) {
      addCut(counter, distribution, positions[i], *entries[i]);
    }
    benchmark::DoNotOptimize(distribution.counts.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCuts));
}
BENCHMARK(BM_AddCut)
    ->ArgNames({"gap", "enzymes"})
    ->Args({8, 2})
    ->Args({2000, 2})
    ->Args({2000, kMaxEnzymes});

}  // namespace
}  // namespace torvapex

BENCHMARK_MAIN();
