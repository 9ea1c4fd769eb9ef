// The compressed-input reader alone, on files held in memory and handed out in
// pieces of any size: every member's text in order, and damage of every kind
// reported once, then the end.

#include "textio/gzip_input.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_platform.h"
#include "support/gzip_maker.h"
#include "textio/inflater.h"
#include "textio/page_memory.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

// A compressed file in memory, read `piece` bytes at a time at most; the read
// numbered `failingRead` (from 1; 0 for none) fails with `failWith`.
struct MemoryFile {
  std::string bytes;
  size_t piece = 1 << 20;
  size_t position = 0;
  int reads = 0;
  int failingRead = 0;
  int failWith = 75;
};

int64_t readMemory(void* context, char* buffer, size_t size) {
  auto& file = *static_cast<MemoryFile*>(context);
  if (++file.reads == file.failingRead) return -file.failWith;
  const size_t count =
      std::min({size, file.piece, file.bytes.size() - file.position});
  file.bytes.copy(buffer, count, file.position);
  file.position += count;
  return static_cast<int64_t>(count);
}

// What a reader gave until it ended: the text, the failures met in turn,
// where damage was found, and how much text came from pieces.
struct Outcome {
  std::string text;
  std::vector<int64_t> failures;
  bool damaged = false;
  uint64_t damageOffset = 0;
  uint64_t textInPieces = 0;
};

struct InputCloser {
  void operator()(GzipInput* input) const { closeGzipInput(input); }
};
using InputPointer = std::unique_ptr<GzipInput, InputCloser>;

// Threads lent to the reader, as the screen lends its own: `threads` threads
// that take the posted runs in turn.
class Lender {
 public:
  explicit Lender(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    helpers_ = DecodeHelpers{post, this, threads};
  }
  ~Lender() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  Lender(const Lender&) = delete;
  Lender& operator=(const Lender&) = delete;

  const DecodeHelpers* helpers() const { return &helpers_; }
  int runsDone() const { return runsDone_; }

 private:
  struct Run {
    void (*run)(void*);
    void* job;
  };
  static void post(void* context, void (*run)(void*), void* job) {
    Lender& lender = *static_cast<Lender*>(context);
    {
      std::lock_guard<std::mutex> guard(lender.mutex_);
      lender.runs_.push_back(Run{run, job});
    }
    lender.posted_.notify_one();
  }
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      posted_.wait(lock, [this] { return stopping_ || !runs_.empty(); });
      if (runs_.empty()) return;
      const Run run = runs_.front();
      runs_.pop_front();
      lock.unlock();
      run.run(run.job);
      ++runsDone_;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Run> runs_;
  bool stopping_ = false;
  std::atomic<int> runsDone_{0};
  std::vector<std::thread> workers_;
  DecodeHelpers helpers_;
};

// How a member of one stream is decoded: on `threads` threads of the reader's
// own (BGZF too), and on up to `lentRuns` runs at once on `lender`'s threads.
struct Decoders {
  int threads = 0;
  const Lender* lender = nullptr;
  int lentRuns = 0;
};

// Opens on `file` with its first `firstSize` bytes taken already, as the file
// layer does, with `decoders`, and reads `outputSize` bytes at a time until
// the end (a few more calls after it prove that it stays ended).
Outcome ReadThrough(MemoryFile& file, size_t outputSize, Decoders decoders,
                    size_t firstSize = 3) {
  firstSize = std::min(firstSize, file.bytes.size());
  file.position = firstSize;
  InputPointer input(openGzipInput(
      readMemory, &file, file.bytes.data(), firstSize, decoders.threads,
      decoders.threads,
      decoders.lender != nullptr ? decoders.lender->helpers() : nullptr,
      decoders.lentRuns));
  Outcome outcome;
  std::vector<char> buffer(outputSize);
  int endsSeen = 0;
  for (int guard = 0; guard < 10000000 && endsSeen < 3; ++guard) {
    const int64_t got = readGzipInput(*input, buffer.data(), outputSize);
    if (got > 0) {
      EXPECT_EQ(0, endsSeen) << "text after the end";
      outcome.text.append(buffer.data(), static_cast<size_t>(got));
    } else if (got == 0) {
      ++endsSeen;
    } else {
      EXPECT_EQ(0, endsSeen) << "a failure after the end";
      outcome.failures.push_back(-got);
    }
  }
  outcome.damaged = gzipDamageOffset(*input, outcome.damageOffset);
  outcome.textInPieces = gzipTextInPieces(*input);
  return outcome;
}

// The same on `threads` threads of the reader's own.
Outcome ReadThrough(MemoryFile& file, size_t outputSize, int threads = 0,
                    size_t firstSize = 3) {
  return ReadThrough(file, outputSize, Decoders{threads, nullptr, 0},
                     firstSize);
}

// A genome-like text: headers and 60-column lines of a random sequence.
std::string SampleText(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    if (random() % 50 == 0) {
      text += ">record " + std::to_string(random()) + "\r\n";
    }
    for (int i = 0; i < 60; ++i) text += "ACGTacgtN"[random() % 9];
    text += '\n';
  }
  text.resize(bytes);
  return text;
}

const size_t kOutputSizes[] = {1, 2, 3, 7, 4096, size_t{1} << 20};
// BGZF and a member of one stream decoded in turn, and on two threads.
const int kThreads[] = {0, 2};
const size_t kPieces[] = {1, 5, 4096, size_t{1} << 20};

// ---- Text ----

TEST(GzipInput, EveryMemberInTurnAtEveryOutputAndPieceSize) {
  const std::string text = SampleText(200000, 1);
  GzipHeaderFields allFields;
  allFields.name = "genome.fa";
  allFields.comment = "a comment";
  allFields.extra = std::string("ab\x03\x00xyz", 7);
  allFields.headerCrc = true;
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"one member", gzipMember(text)},
      {"one member, stored", gzipMember(text, 0)},
      {"one member, best compression", gzipMember(text, 9)},
      {"name, comment, extra field and header CRC",
       gzipMember(text, 6, allFields)},
      {"three members", gzipMembers(text, {1, 150000})},
      {"empty members between", gzipMember("") + gzipMembers(text, {100}) +
                                    gzipMember("") + gzipMember("")},
      {"BGZF", bgzfFile(text)},
      {"BGZF of small blocks", bgzfFile(text, 1000)},
      {"one empty member", gzipMember("")},
      {"BGZF of nothing", kBgzfEndOfFile},
  };
  for (const Case& c : cases) {
    const std::string expected =
        c.file == gzipMember("") || c.file == kBgzfEndOfFile ? "" : text;
    for (const size_t outputSize : kOutputSizes) {
      for (const size_t piece : kPieces) {
        for (const int threads : kThreads) {
          // A byte at a time through 200 KB of text is slow: the tiny sizes
          // get one case in three.
          if (outputSize * piece < 16 && c.file.size() > 100000 &&
              &c - cases != 0 && &c - cases != 6) {
            continue;
          }
          SCOPED_TRACE(std::string(c.what) + ", output size " +
                       std::to_string(outputSize) + ", pieces of " +
                       std::to_string(piece) + ", " + std::to_string(threads) +
                       " threads, " + inflaterName());
          MemoryFile file;
          file.bytes = c.file;
          file.piece = piece;
          const Outcome outcome = ReadThrough(file, outputSize, threads);
          EXPECT_TRUE(outcome.failures.empty());
          EXPECT_EQ(expected.size(), outcome.text.size());
          EXPECT_TRUE(expected == outcome.text);
        }
      }
    }
  }
}

TEST(GzipInput, FirstBytesOfAnyLengthAreTakenAsTheFileStart) {
  const std::string text = SampleText(5000, 2);
  for (const std::string& compressed :
       {gzipMembers(text, {2000}), bgzfFile(text, 700)}) {
    for (const size_t firstSize :
         {size_t{3}, size_t{17}, size_t{100}, compressed.size()}) {
      SCOPED_TRACE("first bytes " + std::to_string(firstSize));
      MemoryFile file;
      file.bytes = compressed;
      const Outcome outcome = ReadThrough(file, 4096, 0, firstSize);
      EXPECT_TRUE(outcome.failures.empty());
      EXPECT_TRUE(text == outcome.text);
    }
  }
}

TEST(GzipInput, BgzfIsKnownByTheBcSubfieldOfTheFirstHeader) {
  const std::string text = SampleText(3000, 3);
  GzipHeaderFields otherExtra;
  otherExtra.extra = std::string("XY\x02\x00\x01\x02", 6);
  GzipHeaderFields bcAfterAnother;
  bcAfterAnother.extra = std::string(
      "XY\x01\x00\x07"
      "BC\x02\x00\x00\x10",
      11);
  GzipHeaderFields bcOfOtherLength;
  bcOfOtherLength.extra = std::string("BC\x03\x00\x01\x02\x03", 7);
  struct Case {
    const char* what;
    std::string file;
    bool bgzf;
  };
  const Case cases[] = {
      {"plain gzip", gzipMember(text), false},
      {"BGZF", bgzfFile(text), true},
      {"another subfield", gzipMember(text, 6, otherExtra), false},
      {"BC after another subfield",
       gzipMember(text, 6, bcAfterAnother) + kBgzfEndOfFile, true},
      {"BC of length 3", gzipMember(text, 6, bcOfOtherLength), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile file;
    file.bytes = c.file;
    file.position = 3;
    InputPointer input(openGzipInput(readMemory, &file, c.file.data(), 3));
    char buffer[64];
    ASSERT_GT(readGzipInput(*input, buffer, sizeof buffer), 0);
    EXPECT_EQ(c.bgzf, isBgzf(*input));
  }
}

TEST(GzipInput, SignatureIsTheFirstThreeBytes) {
  EXPECT_TRUE(startsWithGzipSignature("\x1f\x8b\x08", 3));
  EXPECT_TRUE(startsWithGzipSignature("\x1f\x8b\x08\x00", 4));
  EXPECT_FALSE(startsWithGzipSignature("\x1f\x8b\x07", 3));
  EXPECT_FALSE(startsWithGzipSignature("\x1f\x8c\x08", 3));
  EXPECT_FALSE(startsWithGzipSignature("\x1e\x8b\x08", 3));
  EXPECT_FALSE(startsWithGzipSignature("\x1f\x8b", 2));
  EXPECT_FALSE(startsWithGzipSignature("", 0));
}

// ---- Failing reads ----

TEST(GzipInput, FailingReadLosesNothingAndTheNextCallGoesOn) {
  const std::string text = SampleText(20000, 4);
  for (const std::string& compressed :
       {gzipMembers(text, {7000, 7001}), bgzfFile(text, 3000)}) {
    MemoryFile probe;
    probe.bytes = compressed;
    probe.piece = 997;
    ReadThrough(probe, 512);
    ASSERT_GT(probe.reads, 3);
    for (int failingRead = 1; failingRead <= probe.reads; ++failingRead) {
      for (const int failWith : {70, 75}) {
        for (const int threads : kThreads) {
          SCOPED_TRACE("read " + std::to_string(failingRead) + " fails with " +
                       std::to_string(failWith) + ", " +
                       std::to_string(threads) + " threads");
          MemoryFile file;
          file.bytes = compressed;
          file.piece = 997;
          file.failingRead = failingRead;
          file.failWith = failWith;
          const Outcome outcome = ReadThrough(file, 512, threads);
          EXPECT_EQ(std::vector<int64_t>{failWith}, outcome.failures);
          EXPECT_TRUE(text == outcome.text);
        }
      }
    }
  }
}

// ---- Damage ----

// `file` with the byte at `offset` (from the end when negative) changed.
std::string Flipped(std::string file, long offset, unsigned char mask = 0x55) {
  const size_t at = offset >= 0 ? static_cast<size_t>(offset)
                                : file.size() - static_cast<size_t>(-offset);
  file[at] = static_cast<char>(file[at] ^ mask);
  return file;
}

TEST(GzipInput, DamageIsReportedOnceThenTheTextEnds) {
  const std::string text = SampleText(300000, 5);
  const std::string one = gzipMember(text);
  const std::string first = gzipMember(text.substr(0, 100000));
  const std::string second = gzipMember(text.substr(100000, 100000));
  const std::string third = gzipMember(text.substr(200000));
  const std::string three = first + second + third;
  const std::string bgzf = bgzfFile(text);
  const std::string bgzfNoEnd = bgzfFile(text, 65280, false);
  // The offset of the BGZF block that holds text byte 150000.
  size_t middleBlock = 0;
  for (size_t block = 0; block < 150000 / 65280; ++block) {
    middleBlock += (static_cast<unsigned char>(bgzf[middleBlock + 16]) |
                    (static_cast<unsigned char>(bgzf[middleBlock + 17]) << 8)) +
                   1;
  }
  struct Case {
    const char* what;
    std::string file;
    // The text delivered before the failure is at least this long (it may
    // hold some bytes decoded from the damaged part) ...
    size_t atLeast;
    // ... and at most this long.
    size_t atMost;
  };
  const Case cases[] = {
      // A bad header or deflate data: found where the decoder reaches it.
      {"reserved flag bits of the second member's header",
       Flipped(three, static_cast<long>(first.size()) + 3, 0xe0), 100000,
       100000},
      {"method byte of the second member's header",
       Flipped(three, static_cast<long>(first.size()) + 2, 0x01), 100000,
       100000},
      {"reserved flag bits in the first header", Flipped(one, 3, 0xe0), 0, 0},
      {"deflate data at the start", Flipped(one, 12), 0, 300000},
      {"deflate data in the middle",
       Flipped(three, static_cast<long>(first.size() + second.size() / 2)),
       100000, 300000},
      {"deflate data of a BGZF block in the middle",
       Flipped(bgzf, static_cast<long>(middleBlock + 100)), 130560, 195840},
      // A trailer that does not match: found at the member's end, after its
      // text.
      {"CRC of the last member", Flipped(three, -5), 300000, 300000},
      {"length of the last member", Flipped(three, -2), 300000, 300000},
      {"CRC of the first member",
       Flipped(three, static_cast<long>(first.size()) - 8), 100000, 100000},
      {"CRC of a single member", Flipped(one, -8), 300000, 300000},
      {"length of the middle BGZF block",
       Flipped(bgzf,
               static_cast<long>(
                   middleBlock +
                   (static_cast<unsigned char>(bgzf[middleBlock + 16]) |
                    (static_cast<unsigned char>(bgzf[middleBlock + 17]) << 8)) -
                   2)),
       195840, 195840},
      // Cut short: found at the file's end.
      {"cut inside the first header", one.substr(0, 7), 0, 0},
      {"cut inside the data", one.substr(0, one.size() / 2), 0, 300000},
      {"cut inside the last trailer", three.substr(0, three.size() - 3), 300000,
       300000},
      {"cut after a member's signature", first + "\x1f\x8b\x08", 100000,
       100000},
      {"BGZF without its end-of-file block", bgzfNoEnd, 300000, 300000},
      {"BGZF cut at a block's end", bgzf.substr(0, middleBlock), 130560,
       130560},
      // Bytes after the last member that do not begin one.
      {"one byte after the last member", three + "\n", 300000, 300000},
      {"two bytes that begin a signature", one + "\x1f\x8b", 300000, 300000},
      {"zero bytes after the last member", one + std::string(512, '\0'), 300000,
       300000},
      {"text after the last member", one + "ACGT\n", 300000, 300000},
      {"a signature with another method", one + "\x1f\x8b\x07" + one, 300000,
       300000},
      {"text after BGZF's end-of-file block", bgzf + "x", 300000, 300000},
  };
  for (const Case& c : cases) {
    for (const size_t outputSize : {size_t{4096}, size_t{1} << 20}) {
      for (const int threads : kThreads) {
        SCOPED_TRACE(std::string(c.what) + ", output size " +
                     std::to_string(outputSize) + ", " +
                     std::to_string(threads) + " threads, " + inflaterName());
        MemoryFile file;
        file.bytes = c.file;
        file.piece = 65536;
        const Outcome outcome = ReadThrough(file, outputSize, threads);
        EXPECT_EQ(std::vector<int64_t>{75}, outcome.failures);
        EXPECT_GE(outcome.text.size(), c.atLeast);
        EXPECT_LE(outcome.text.size(), c.atMost);
        // The whole members before the damage come out exactly.
        EXPECT_TRUE(text.compare(0, c.atLeast, outcome.text, 0, c.atLeast) ==
                    0);
      }
    }
  }
}

// ---- A member in pieces ----

// Stretches of a few KB, for many pieces in a small file.
class GzipPieces : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { setGzipPieceStretch(GetParam()); }
  void TearDown() override { setGzipPieceStretch(0); }
};

INSTANTIATE_TEST_SUITE_P(Stretches, GzipPieces,
                         ::testing::Values(size_t{4096}, size_t{20000},
                                           size_t{100000}));

TEST_P(GzipPieces, TheTextIsTheSameAsInTurn) {
  const std::string text = SampleText(600000, 8);
  struct Case {
    const char* what;
    std::string file;
    bool inPieces;  // most of its text comes from pieces
  };
  const Case cases[] = {
      {"small blocks", gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY),
       true},
      // Blocks some 50 KB apart: a stretch without one ends the pieces.
      {"zlib's usual blocks", gzipMember(text), GetParam() >= 100000},
      {"level 1", gzipMemberOfBlocks(text, 1, 2, Z_DEFAULT_STRATEGY), true},
      {"level 9", gzipMemberOfBlocks(text, 9, 1, Z_DEFAULT_STRATEGY), true},
      {"fixed codes", gzipMemberOfBlocks(text, 6, 1, Z_FIXED), false},
      {"Huffman only", gzipMemberOfBlocks(text, 6, 1, Z_HUFFMAN_ONLY), true},
      {"runs only", gzipMemberOfBlocks(text, 6, 1, Z_RLE), true},
      {"stored", gzipMember(text, 0), false},
      {"a second member after it",
       gzipMemberOfBlocks(text.substr(0, 400000), 6, 1, Z_DEFAULT_STRATEGY) +
           gzipMember(text.substr(400000)),
       true},
  };
  for (const Case& c : cases) {
    for (const int threads : {1, 3}) {
      for (const size_t piece : {size_t{997}, size_t{65536}}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) +
                     " threads, reads of " + std::to_string(piece));
        MemoryFile file;
        file.bytes = c.file;
        file.piece = piece;
        const Outcome outcome = ReadThrough(file, 100000, threads);
        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(text.size(), outcome.text.size());
        EXPECT_TRUE(text == outcome.text);
        // (zlib cannot take up a member in its middle: no pieces there.)
        if (c.inPieces && inflaterResumes()) {
          EXPECT_GT(outcome.textInPieces, 300000u);
        }
      }
    }
  }
}

TEST_P(GzipPieces, LentThreadsGiveTheSameText) {
  // Pieces decoded on threads the caller lends, alone or beside the reader's
  // own, and on fewer lent threads than runs: a run waits only for pieces
  // that runs begun before it are decoding.
  const std::string text = SampleText(600000, 12);
  const std::string files[] = {
      gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY),
      gzipMemberOfBlocks(text, 6, 1, Z_HUFFMAN_ONLY),
      gzipMemberOfBlocks(text.substr(0, 400000), 6, 1, Z_DEFAULT_STRATEGY) +
          gzipMember(text.substr(400000)),
  };
  struct Case {
    const char* what;
    int own;
    int lenderThreads;
    int lentRuns;
  };
  const Case cases[] = {
      {"three runs on one lent thread", 0, 1, 3},
      {"three runs on three lent threads", 0, 3, 3},
      {"one thread of its own and two lent", 1, 2, 2},
  };
  for (const Case& c : cases) {
    for (const std::string& bytes : files) {
      SCOPED_TRACE(std::string(c.what) + ", file " +
                   std::to_string(&bytes - files));
      const Lender lender(c.lenderThreads);
      MemoryFile file;
      file.bytes = bytes;
      file.piece = 65536;
      const Outcome outcome =
          ReadThrough(file, 100000, Decoders{c.own, &lender, c.lentRuns});
      EXPECT_TRUE(outcome.failures.empty());
      EXPECT_EQ(text.size(), outcome.text.size());
      EXPECT_TRUE(text == outcome.text);
      if (inflaterResumes()) {
        EXPECT_GT(outcome.textInPieces, 300000u);
        EXPECT_GT(lender.runsDone(), 0);
      }
    }
  }
}

TEST_P(GzipPieces, TextThatOutgrowsAPiecesRoomComesWhole) {
  // Runs of N, a thousand times smaller compressed: a piece's text fills its
  // room long before its stretch ends, and goes on in the next job.
  std::string text;
  for (unsigned part = 0; part < 6; ++part) {
    text += SampleText(30000, 20 + part);
    for (int line = 0; line < 12000; ++line)
      text += std::string(60, 'N') + "\n";
  }
  MemoryFile file;
  file.bytes = gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY);
  const Outcome outcome = ReadThrough(file, 100000, 3);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(text.size(), outcome.text.size());
  EXPECT_TRUE(text == outcome.text);
  // (In stretches of 4 KB a block of runs is longer than a stretch.)
  if (inflaterResumes() && GetParam() >= 20000) {
    EXPECT_GT(outcome.textInPieces, text.size() / 2);
  }
}

// A gzip member whose text is `before`, then `stored` in stored blocks, then
// `after`, the first and last compressed in small blocks.
std::string GzipWithStoredMiddle(const std::string& before,
                                 const std::string& stored,
                                 const std::string& after) {
  z_stream z{};
  EXPECT_EQ(Z_OK,
            deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 1, Z_DEFAULT_STRATEGY));
  std::string out(before.size() + stored.size() + after.size() + 100000, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  auto feed = [&z](const std::string& text, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    EXPECT_NE(Z_STREAM_ERROR, deflate(&z, flush));
  };
  feed(before, Z_NO_FLUSH);
  EXPECT_EQ(Z_OK, deflateParams(&z, 0, Z_DEFAULT_STRATEGY));
  feed(stored, Z_NO_FLUSH);
  EXPECT_EQ(Z_OK, deflateParams(&z, 6, Z_DEFAULT_STRATEGY));
  feed(after, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A member of text, then a deflate stream of its own (small blocks with
// dynamic codes, `innerText` bytes of text) in stored blocks, then text: the
// member's text and the file, from `seed` on.
struct StoredMiddle {
  std::string text;
  MemoryFile file;
};

StoredMiddle MemberWithStoredMiddle(size_t innerText, unsigned seed) {
  const std::string before = SampleText(60000, seed);
  const std::string inner =
      rawDeflate(SampleText(innerText, seed + 1), 6, 1, Z_DEFAULT_STRATEGY);
  const std::string after = SampleText(60000, seed + 2);
  StoredMiddle member;
  member.text = before + inner + after;
  member.file.bytes = GzipWithStoredMiddle(before, inner, after);
  return member;
}

void ExpectTheTextAsInTurn(MemoryFile& file, const std::string& text) {
  const Outcome outcome = ReadThrough(file, 65536, 2);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(text.size(), outcome.text.size());
  EXPECT_TRUE(text == outcome.text);
}

TEST_P(GzipPieces, ABlockFoundInsideStoredDataIsNoPlaceToBegin) {
  // A piece whose stretch begins in the stored blocks finds its first block
  // there and decodes on through several. It is refused because the piece
  // before it ends elsewhere, and the text stays exact.
  StoredMiddle member = MemberWithStoredMiddle(40000, 11);
  ExpectTheTextAsInTurn(member.file, member.text);
}

TEST(GzipPieceEnds, ABlockFoundInsideStoredDataIsNoPlaceToEnd) {
  // The same kind of member, with stretches of every size that puts the end
  // of one inside the stored blocks: the blocks found after it there are no
  // block ends of the member, and the piece must not end at them, whatever
  // the piece after it makes of them.
  StoredMiddle member = MemberWithStoredMiddle(80000, 14);
  for (size_t stretch = 4000; stretch < 80000; stretch += 3000) {
    SCOPED_TRACE("stretches of " + std::to_string(stretch));
    setGzipPieceStretch(stretch);
    ExpectTheTextAsInTurn(member.file, member.text);
  }
  setGzipPieceStretch(0);
}

TEST_P(GzipPieces, DamageComesOutAsInTurn) {
  // Damage anywhere in a member: the same text, the same failure and the
  // same offset as when the member is decoded in turn.
  const std::string text = SampleText(300000, 9);
  const std::string file = gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY);
  std::mt19937 random(GetParam());
  std::vector<std::string> damaged;
  damaged.reserve(44);
  for (int i = 0; i < 40; ++i) {
    damaged.push_back(
        Flipped(file, static_cast<long>(10 + random() % (file.size() - 10)),
                static_cast<unsigned char>(1 + random() % 255)));
  }
  damaged.push_back(file.substr(0, file.size() / 3));
  damaged.push_back(file.substr(0, file.size() - 4));
  damaged.push_back(Flipped(file, -6));
  damaged.push_back(Flipped(file, -1));
  // On threads of the reader's own, and on lent threads, which the damage
  // stops as it stops its own.
  const Lender lender(2);
  for (const std::string& bytes : damaged) {
    MemoryFile inTurn;
    inTurn.bytes = bytes;
    const Outcome expected = ReadThrough(inTurn, 65536, 0);
    for (const Decoders decoders : {Decoders{3}, Decoders{0, &lender, 3}}) {
      SCOPED_TRACE("damage case " + std::to_string(&bytes - damaged.data()) +
                   (decoders.lender != nullptr ? ", lent threads" : ""));
      MemoryFile inPieces;
      inPieces.bytes = bytes;
      const Outcome outcome = ReadThrough(inPieces, 65536, decoders);
      EXPECT_EQ(expected.failures, outcome.failures);
      EXPECT_EQ(expected.damaged, outcome.damaged);
      EXPECT_EQ(expected.damageOffset, outcome.damageOffset);
      // The text before the damage is exact; of the damaged block itself, the
      // decoder may give a little more or less, depending on where its calls
      // began.
      const std::string& shorter = expected.text.size() < outcome.text.size()
                                       ? expected.text
                                       : outcome.text;
      const std::string& longer = expected.text.size() < outcome.text.size()
                                      ? outcome.text
                                      : expected.text;
      EXPECT_TRUE(longer.compare(0, shorter.size(), shorter) == 0);
      EXPECT_LE(longer.size() - shorter.size(), 65536u);
    }
  }
}

TEST_P(GzipPieces, AFailingReadLosesNothing) {
  const std::string text = SampleText(100000, 10);
  const std::string file = gzipMemberOfBlocks(text, 6, 1, Z_DEFAULT_STRATEGY);
  MemoryFile probe;
  probe.bytes = file;
  probe.piece = 4000;
  ReadThrough(probe, 65536, 2);
  ASSERT_GT(probe.reads, 5);
  for (int failingRead = 1; failingRead <= probe.reads; ++failingRead) {
    SCOPED_TRACE("read " + std::to_string(failingRead) + " fails");
    MemoryFile failing;
    failing.bytes = file;
    failing.piece = 4000;
    failing.failingRead = failingRead;
    failing.failWith = failingRead % 2 == 0 ? 70 : 75;
    const Outcome outcome = ReadThrough(failing, 65536, 2);
    EXPECT_EQ(std::vector<int64_t>{failing.failWith}, outcome.failures);
    EXPECT_TRUE(text == outcome.text);
    const Lender lender(2);
    failing.position = 0;
    failing.reads = 0;
    const Outcome lent = ReadThrough(failing, 65536, Decoders{0, &lender, 2});
    EXPECT_EQ(std::vector<int64_t>{failing.failWith}, lent.failures);
    EXPECT_TRUE(text == lent.text);
  }
}

// ---- Memory ----

// The storage allocator of these tests: counts every request, and refuses
// the one numbered `gRefused` (from 1; 0 for none).
std::atomic<int> gRequests{0};
int gRefused = 0;

void* countedAllocate(size_t bytes) {
  if (++gRequests == gRefused) return nullptr;
  return allocatePages(bytes);
}

void countedRelease(void* storage) { freePages(static_cast<char*>(storage)); }

// What reading `compressed` through gave with storage request `refused`
// failing: the text, the requests made, and the program's end where one came.
struct MemoryOutcome {
  std::string text;
  int requests = 0;
  int requestsAtOpen = 0;  // made by openGzipInput
  bool ended = false;
  int exitCode = -1;
  std::string standardError;
};

MemoryOutcome ReadWithRequestRefused(const std::string& compressed, int threads,
                                     int refused) {
  ScopedFakePlatform fake;  // the critical dialog, and the end as an exception
  const StorageAllocator previous =
      installStorageAllocator({countedAllocate, countedRelease});
  gRequests = 0;
  gRefused = refused;
  MemoryOutcome outcome;
  try {
    MemoryFile file;
    file.bytes = compressed;
    file.piece = 65536;
    file.position = 3;
    InputPointer input(openGzipInput(readMemory, &file, compressed.data(), 3,
                                     threads, threads));
    outcome.requestsAtOpen = gRequests;
    std::vector<char> buffer(100000);
    for (;;) {
      const int64_t got = readGzipInput(*input, buffer.data(), buffer.size());
      if (got <= 0) break;
      outcome.text.append(buffer.data(), static_cast<size_t>(got));
    }
  } catch (const ProcessEnded& end) {
    outcome.ended = true;
    outcome.exitCode = end.code;
  }
  installStorageAllocator(previous);
  outcome.requests = gRequests;
  outcome.standardError = fake.state().standardError;
  return outcome;
}

// Every request for memory that the reader makes (its buffer and decoder
// state at the open, a BGZF file's worker buffers and inflaters at its first
// member) is working storage of the read buffer: refusing each in turn shows
// the read buffer's critical dialog and ends the program, with everything
// taken before given back and every worker stopped (the sanitizers see the
// rest). Decoding itself asks for nothing.
TEST(GzipInput, EveryRefusedRequestForMemoryShowsTheReadBufferDialog) {
  const std::string text = SampleText(300000, 4);
  struct Case {
    const char* what;
    std::string file;
    int threads;
    int leastRequests;
  };
  const Case cases[] = {
      {"two members", gzipMembers(text, {100000}), 0, 3},
      {"BGZF in turn", bgzfFile(text), 0, 3},
      {"BGZF on two threads", bgzfFile(text), 2, 3 + 1 + 2 * 2 * 2 + 2},
      // The pool, four jobs of two blocks each, two decoding tables, and the
      // buffer of the hand-over.
      {"one member in pieces on two threads", gzipMember(text), 2,
       inflaterResumes() ? 3 + 1 + 4 * 2 + 2 + 1 : 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + inflaterName());
    const MemoryOutcome clean = ReadWithRequestRefused(c.file, c.threads, 0);
    ASSERT_FALSE(clean.ended);
    EXPECT_TRUE(clean.text == text);
    EXPECT_TRUE(clean.standardError.empty());
    EXPECT_GE(clean.requests, c.leastRequests);
    if (c.threads == 0) {
      EXPECT_EQ(clean.requestsAtOpen, clean.requests);
    }
    for (int refused = 1; refused <= clean.requests; ++refused) {
      SCOPED_TRACE("request " + std::to_string(refused) + " of " +
                   std::to_string(clean.requests) + " refused");
      const MemoryOutcome outcome =
          ReadWithRequestRefused(c.file, c.threads, refused);
      EXPECT_TRUE(outcome.ended);
      EXPECT_EQ(0, outcome.exitCode);
      EXPECT_EQ("\nCritical Error #11\nOut of memory\nOK? ",
                outcome.standardError);
      EXPECT_EQ(refused, outcome.requests);
    }
  }
}

}  // namespace
}  // namespace torvapex
