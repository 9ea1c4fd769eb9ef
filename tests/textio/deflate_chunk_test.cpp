// Pieces of a deflate stream decoded apart from the rest: from the stream's
// start, and from each block boundary with the window before it unknown, the
// text with its markers put right is the stream's own; a piece stops where it
// says, and reports no more text than its whole blocks hold.

#include "textio/deflate_chunk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/gzip_maker.h"
#include "textio/inflater.h"

namespace torvapex {
namespace {

struct WorkDeleter {
  void operator()(DeflateWork* work) const { deleteDeflateWork(work); }
};

struct InflaterDeleter {
  void operator()(Inflater* inflater) const { deleteInflater(inflater); }
};

// A genome-like text: 70-column lines of a random sequence, with repeats
// copied from up to 40 KB back (so that copies reach across pieces and past
// the window's edge), and now and then a header or a run of N.
std::string GenomeText(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    const unsigned what = random() % 20;
    if (what == 0) {
      text += ">contig" + std::to_string(random() % 1000) + "\n";
    } else if (what == 1) {
      text.append(random() % 300, 'N');
      text += '\n';
    } else if (what < 8 && text.size() > 1000) {
      const size_t back = 1 + random() % std::min<size_t>(text.size(), 40000);
      const size_t length = 3 + random() % 200;
      for (size_t i = 0; i < length; ++i) text += text[text.size() - back];
    } else {
      for (int i = 0; i < 70; ++i) text += "ACGT"[random() % 4];
      text += '\n';
    }
  }
  text.resize(bytes);
  return text;
}

struct Stream {
  const char* what;
  std::string deflate;  // raw deflate data, then padding
  size_t size;          // without the padding
};

Stream MakeStream(const char* what, const std::string& text, int level,
                  int memoryLevel, int strategy) {
  Stream stream{what, rawDeflate(text, level, memoryLevel, strategy), 0};
  stream.size = stream.deflate.size();
  stream.deflate.append(kDeflateInputPadding, '\xa5');
  return stream;
}

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The text of a piece's result, its wide symbols put right with `window`.
std::string PieceText(const std::vector<unsigned char>& room,
                      const PieceResult& result, const unsigned char* window,
                      size_t windowKnown, bool* resolved = nullptr) {
  std::string text(result.wideCount, '\0');
  // One more than the symbols, so that the copy never has a null target.
  std::vector<uint16_t> wide(result.wideCount + 1);
  std::memcpy(wide.data(), room.data(), 2 * result.wideCount);
  const bool ok =
      resolveMarkers(wide.data(), result.wideCount, window, windowKnown,
                     reinterpret_cast<unsigned char*>(text.data()));
  if (resolved != nullptr) *resolved = ok;
  text.append(reinterpret_cast<const char*>(room.data() + result.narrowAt),
              result.narrowCount);
  return text;
}

// The block boundaries of a stream where a piece may begin (dynamic blocks,
// not the final one), with the text before each, found by decoding on from
// each to the next with the text before it as the window.
struct Boundary {
  uint64_t bit;
  size_t textBefore;
};

std::vector<Boundary> Boundaries(DeflateWork& work, const Stream& stream,
                                 const std::string& text,
                                 std::vector<unsigned char>& room) {
  std::vector<Boundary> found;
  uint64_t from = 0;
  size_t before = 0;
  std::vector<unsigned char> window(kDeflateWindow);
  for (;;) {
    const size_t known = std::min(before, kDeflateWindow);
    std::memcpy(window.data() + kDeflateWindow - known,
                text.data() + before - known, known);
    const PieceResult r =
        decodePiece(work, Bytes(stream.deflate), stream.size, from, from + 1,
                    window.data(), known, PieceRoom{room.data(), room.size()});
    if (r.stop != PieceStop::kStopBit) break;
    before += r.narrowCount;
    from = r.endBit;
    found.push_back({from, before});
  }
  return found;
}

class DeflatePiece : public ::testing::Test {
 protected:
  std::unique_ptr<DeflateWork, WorkDeleter> work{newDeflateWork()};
  std::string text = GenomeText(400000, 3);
  std::vector<Stream> streams = {
      MakeStream("level 6, small blocks", text, 6, 1, Z_DEFAULT_STRATEGY),
      MakeStream("level 6", text, 6, 8, Z_DEFAULT_STRATEGY),
      MakeStream("level 1, small blocks", text, 1, 2, Z_DEFAULT_STRATEGY),
      MakeStream("level 9, small blocks", text, 9, 1, Z_DEFAULT_STRATEGY),
      MakeStream("fixed codes, small blocks", text, 6, 1, Z_FIXED),
      MakeStream("Huffman only, small blocks", text, 6, 1, Z_HUFFMAN_ONLY),
      MakeStream("runs only, small blocks", text, 6, 1, Z_RLE),
      MakeStream("stored", text, 0, 8, Z_DEFAULT_STRATEGY),
  };
  std::vector<unsigned char> room = std::vector<unsigned char>(8 << 20);
};

TEST_F(DeflatePiece, FromTheStreamStartItIsTheTextUpToTheFinalBlock) {
  const std::vector<unsigned char> none(kDeflateWindow);
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    const PieceResult r =
        decodePiece(*work, Bytes(stream.deflate), stream.size, 0, UINT64_MAX,
                    none.data(), 0, PieceRoom{room.data(), room.size()});
    EXPECT_EQ(PieceStop::kFinalBlock, r.stop);
    EXPECT_EQ(0u, r.wideCount);
    // Everything before the final block, which is left to the inflater.
    ASSERT_LE(r.narrowCount, text.size());
    EXPECT_GT(r.narrowCount + 70000, text.size());
    EXPECT_TRUE(
        std::memcmp(room.data() + r.narrowAt, text.data(), r.narrowCount) == 0);
  }
}

TEST_F(DeflatePiece, FromEveryBoundaryWithTheWindowUnknownItIsTheTextThere) {
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.what);
    const std::vector<Boundary> boundaries =
        Boundaries(*work, stream, text, room);
    if (std::string(stream.what) == "stored" ||
        std::string(stream.what) == "fixed codes, small blocks") {
      EXPECT_TRUE(boundaries.empty());  // no block of dynamic codes
      continue;
    }
    // zlib's usual blocks hold some 16,000 codes: few in this text.
    ASSERT_GT(boundaries.size(),
              std::string(stream.what) == "level 6" ? 1u : 20u);
    for (size_t b = 0; b < boundaries.size(); b += 1 + boundaries.size() / 40) {
      const Boundary& at = boundaries[b];
      SCOPED_TRACE("boundary at bit " + std::to_string(at.bit));
      // Found where it is, whether the search begins on it or before it.
      EXPECT_EQ(at.bit, findBlockStart(*work, Bytes(stream.deflate),
                                       stream.size, at.bit, UINT64_MAX));
      EXPECT_LE(findBlockStart(*work, Bytes(stream.deflate), stream.size,
                               at.bit > 5000 ? at.bit - 5000 : 0, UINT64_MAX),
                at.bit);
      // Two boundaries on (or to the end), with the window before unknown.
      const uint64_t stop =
          b + 2 < boundaries.size() ? boundaries[b + 2].bit : UINT64_MAX;
      const PieceResult r =
          decodePiece(*work, Bytes(stream.deflate), stream.size, at.bit, stop,
                      nullptr, 0, PieceRoom{room.data(), room.size()});
      EXPECT_EQ(
          stop == UINT64_MAX ? PieceStop::kFinalBlock : PieceStop::kStopBit,
          r.stop);
      if (stop != UINT64_MAX) {
        EXPECT_EQ(stop, r.endBit);
      }
      std::vector<unsigned char> window(kDeflateWindow, 0);
      const size_t known = std::min(at.textBefore, kDeflateWindow);
      std::memcpy(window.data() + kDeflateWindow - known,
                  text.data() + at.textBefore - known, known);
      bool resolved = false;
      const std::string got =
          PieceText(room, r, window.data(), known, &resolved);
      EXPECT_TRUE(resolved);
      ASSERT_LE(at.textBefore + got.size(), text.size());
      EXPECT_TRUE(got == text.substr(at.textBefore, got.size()));
      if (stop != UINT64_MAX) {
        EXPECT_EQ(boundaries[b + 2].textBefore, at.textBefore + got.size());
      }
    }
  }
}

TEST_F(DeflatePiece, RoomOrInputThatRunsOutStopsAtTheLastWholeBlock) {
  const Stream& stream = streams[0];
  const std::vector<Boundary> boundaries =
      Boundaries(*work, stream, text, room);
  ASSERT_GT(boundaries.size(), 20u);
  const std::vector<unsigned char> none(kDeflateWindow);
  // Room for about ten blocks' text.
  const size_t small = boundaries[10].textBefore + kDeflateWindow + 1000;
  std::vector<unsigned char> narrow(small);
  const PieceResult full =
      decodePiece(*work, Bytes(stream.deflate), stream.size, 0, UINT64_MAX,
                  none.data(), 0, PieceRoom{narrow.data(), narrow.size()});
  EXPECT_EQ(PieceStop::kOutOfRoom, full.stop);
  EXPECT_GE(full.blocks, 8u);
  EXPECT_EQ(boundaries[full.blocks - 1].bit, full.endBit);
  EXPECT_TRUE(std::memcmp(narrow.data() + full.narrowAt, text.data(),
                          full.narrowCount) == 0);
  // Input cut inside the twelfth block.
  const size_t cut = (boundaries[11].bit + boundaries[12].bit) / 16;
  const PieceResult shortInput =
      decodePiece(*work, Bytes(stream.deflate), cut, 0, UINT64_MAX, none.data(),
                  0, PieceRoom{room.data(), room.size()});
  EXPECT_EQ(PieceStop::kOutOfInput, shortInput.stop);
  EXPECT_EQ(boundaries[11].bit, shortInput.endBit);
  EXPECT_EQ(boundaries[11].textBefore, shortInput.narrowCount);
}

TEST_F(DeflatePiece, ACopyFromBeforeTheStreamIsNoValidData) {
  // At the stream's start there is nothing to copy from: a stream that
  // copies at once (a preset dictionary's) is refused there.
  z_stream z{};
  // Small blocks: the copies that fail are not all in the final one.
  ASSERT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY));
  const std::string dictionary = text.substr(0, 30000);
  deflateSetDictionary(&z, Bytes(dictionary),
                       static_cast<uInt>(dictionary.size()));
  std::string out(200000, '\0');
  z.next_in = const_cast<Bytef*>(Bytes(text)) + 30000;
  z.avail_in = 50000;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  out.append(kDeflateInputPadding, '\0');
  const std::vector<unsigned char> none(kDeflateWindow);
  const PieceResult r = decodePiece(
      *work, Bytes(out), out.size() - kDeflateInputPadding, 0, UINT64_MAX,
      none.data(), 0, PieceRoom{room.data(), room.size()});
  EXPECT_EQ(PieceStop::kInvalid, r.stop);
  // Without a window it decodes, and its markers name the dictionary's bytes;
  // a window that holds fewer bytes than they reach is refused.
  const PieceResult wide =
      decodePiece(*work, Bytes(out), out.size() - kDeflateInputPadding, 0,
                  UINT64_MAX, nullptr, 0, PieceRoom{room.data(), room.size()});
  EXPECT_GT(wide.wideCount, 0u);
  bool resolved = false;
  std::string got =
      PieceText(room, wide, Bytes(text.substr(0, 30000).insert(0, 2768, '\0')),
                30000, &resolved);
  EXPECT_TRUE(resolved);
  EXPECT_TRUE(got == text.substr(30000, got.size()));
  PieceText(room, wide, Bytes(std::string(kDeflateWindow, 'x')), 100,
            &resolved);
  EXPECT_FALSE(resolved);
}

TEST_F(DeflatePiece, DamagedDataNeverReadsOrWritesOutsideItsBuffers) {
  // Under the sanitizers: random damage anywhere, decoded with and without a
  // window from every place; whatever it gives, it stays in its buffers.
  std::mt19937 random(11);
  const Stream& stream = streams[0];
  for (int trial = 0; trial < 300; ++trial) {
    std::string damaged = stream.deflate;
    const size_t at = random() % stream.size;
    damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
    const size_t size = std::min(stream.size, at + random() % 4000);
    const uint64_t start = random() % (uint64_t{size} * 8);
    std::vector<unsigned char> small(kDeflateWindow + 2000 + random() % 100000);
    decodePiece(*work, Bytes(damaged), size, start, start + random() % 20000,
                nullptr, 0, PieceRoom{small.data(), small.size()});
    findBlockStart(*work, Bytes(damaged), size, start, UINT64_MAX);
  }
}

// ---- Where the text turns to plain bytes ----

// A PieceBytes that notes what it is offered and, where it takes the blocks,
// writes the stream's own text to the first boundary at or after the stop.
struct OfferedBytes {
  const std::string* text = nullptr;
  const std::vector<Boundary>* boundaries = nullptr;
  bool take = false;
  int offers = 0;
  PieceBytesTask task;
  std::string before;  // the `known` bytes before task.text

  static bool Decode(void* context, const PieceBytesTask& task,
                     uint64_t& endBit, size_t& count) {
    auto& self = *static_cast<OfferedBytes*>(context);
    ++self.offers;
    self.task = task;
    self.before.assign(reinterpret_cast<const char*>(task.text - task.known),
                       task.known);
    if (!self.take) {
      // Whatever it wrote is not taken.
      std::memset(task.text, '?', std::min<size_t>(task.room, 5000));
      return false;
    }
    size_t textAtBit = SIZE_MAX;
    for (const Boundary& b : *self.boundaries) {
      if (b.bit == task.bit) textAtBit = b.textBefore;
      if (b.bit >= task.stopBit && b.bit > task.bit && textAtBit != SIZE_MAX) {
        count = b.textBefore - textAtBit;
        std::memcpy(task.text, self.text->data() + textAtBit, count);
        endBit = b.bit;
        return true;
      }
    }
    return false;
  }
};

// Lines each of which is the one before with three letters changed: copies
// reach back one line, so that a piece's own text soon holds no marker.
std::string MutatedLines(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string line(70, 'A');
  for (char& c : line) c = "ACGT"[random() % 4];
  std::string text;
  while (text.size() < bytes) {
    for (int i = 0; i < 3; ++i) line[random() % 70] = "ACGT"[random() % 4];
    text += line + '\n';
  }
  text.resize(bytes);
  return text;
}

TEST_F(DeflatePiece, ThePlainBytesAreOfferedOnceWhereTheWindowIsKnown) {
  text = MutatedLines(300000, 4);
  const Stream stream =
      MakeStream("mutated lines", text, 6, 1, Z_DEFAULT_STRATEGY);
  const std::vector<Boundary> boundaries =
      Boundaries(*work, stream, text, room);
  ASSERT_GT(boundaries.size(), 30u);
  // A whole window of text before it, and far enough on for the piece's own
  // text to fill a window without a marker.
  const Boundary& at = boundaries[20];
  ASSERT_GE(at.textBefore, kDeflateWindow);
  const uint64_t stop = boundaries[boundaries.size() - 2].bit - 1;
  std::vector<unsigned char> window(kDeflateWindow, 0);
  std::memcpy(window.data(), text.data() + at.textBefore - kDeflateWindow,
              kDeflateWindow);
  // Wide from a boundary with the window unknown, and bytes from the start
  // with it known: offered at a block's first bit, with the text before it.
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "window known" : "window unknown");
    const PieceResult plain =
        decodePiece(*work, Bytes(stream.deflate), stream.size, at.bit, stop,
                    known ? window.data() : nullptr, known ? kDeflateWindow : 0,
                    PieceRoom{room.data(), room.size()});
    const std::string plainText =
        PieceText(room, plain, window.data(), kDeflateWindow);
    ASSERT_EQ(PieceStop::kStopBit, plain.stop);
    ASSERT_GT(plain.narrowCount, 0u);
    for (const bool take : {false, true}) {
      SCOPED_TRACE(take ? "taken" : "declined");
      OfferedBytes offered;
      offered.text = &text;
      offered.boundaries = &boundaries;
      offered.take = take;
      const PieceBytes bytes{OfferedBytes::Decode, &offered};
      const PieceResult r = decodePiece(
          *work, Bytes(stream.deflate), stream.size, at.bit, stop,
          known ? window.data() : nullptr, known ? kDeflateWindow : 0,
          PieceRoom{room.data(), room.size()}, &bytes);
      ASSERT_EQ(1, offered.offers);
      const Boundary* offeredAt = nullptr;
      for (const Boundary& b : boundaries) {
        if (b.bit == offered.task.bit) offeredAt = &b;
      }
      ASSERT_NE(nullptr, offeredAt);
      if (known) {
        EXPECT_EQ(at.bit, offered.task.bit);
      }
      EXPECT_EQ(stop, offered.task.stopBit);
      EXPECT_EQ(kDeflateWindow, offered.task.known);
      EXPECT_TRUE(
          offered.before ==
          text.substr(offeredAt->textBefore - kDeflateWindow, kDeflateWindow));
      // The same piece either way.
      EXPECT_EQ(PieceStop::kStopBit, r.stop);
      EXPECT_EQ(plain.endBit, r.endBit);
      EXPECT_EQ(plain.wideCount, r.wideCount);
      EXPECT_TRUE(PieceText(room, r, window.data(), kDeflateWindow) ==
                  plainText);
      // The blocks it took count as one.
      if (take) {
        EXPECT_LT(r.blocks, plain.blocks);
      } else {
        EXPECT_EQ(plain.blocks, r.blocks);
      }
    }
  }
}

TEST(ResolveMarkers, EveryMarkerAtEveryPlaceOfARun) {
  // Runs of bytes with one marker, one symbol outside the window known, or
  // none, at each place of 40 symbols (the bytes go sixteen at a time).
  std::vector<unsigned char> window(kDeflateWindow);
  for (size_t i = 0; i < window.size(); ++i)
    window[i] = static_cast<unsigned char>(i * 7);
  const size_t known = 1000;
  for (size_t count = 1; count <= 40; ++count) {
    for (size_t place = 0; place <= count; ++place) {
      for (const int kind : {0, 1}) {
        std::vector<uint16_t> wide(count);
        std::string want(count, '\0');
        for (size_t i = 0; i < count; ++i) {
          wide[i] = static_cast<uint16_t>('A' + i % 26);
          want[i] = static_cast<char>(wide[i]);
        }
        bool inside = true;
        if (place < count) {
          // A byte of the window known, or one before it.
          const size_t from = kind == 0 ? kDeflateWindow - 1 - place : 5;
          wide[place] = static_cast<uint16_t>(kWindowMarker + from);
          want[place] = static_cast<char>(window[from]);
          inside = kind == 0;
        }
        std::string got(count, '\0');
        const bool resolved =
            resolveMarkers(wide.data(), count, window.data(), known,
                           reinterpret_cast<unsigned char*>(got.data()));
        SCOPED_TRACE(std::to_string(count) + " symbols, marker at " +
                     std::to_string(place));
        EXPECT_EQ(inside, resolved);
        if (inside) {
          EXPECT_TRUE(want == got);
        }
      }
    }
  }
}

TEST(ResolveMarkers, InPlaceOverItsOwnSymbols) {
  // As the reader uses it: the bytes written over the wide symbols they come
  // from.
  std::mt19937 random(5);
  std::vector<unsigned char> window(kDeflateWindow, 'w');
  std::vector<uint16_t> wide(10000);
  std::string want(wide.size(), '\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    const bool marker = random() % 40 == 0;
    wide[i] = marker ? static_cast<uint16_t>(kWindowMarker + random() % 32768)
                     : static_cast<uint16_t>(random() % 256);
    want[i] = marker ? 'w' : static_cast<char>(wide[i]);
  }
  auto* bytes = reinterpret_cast<unsigned char*>(wide.data());
  ASSERT_TRUE(resolveMarkers(wide.data(), wide.size(), window.data(),
                             kDeflateWindow, bytes));
  EXPECT_TRUE(want == std::string(reinterpret_cast<char*>(bytes), want.size()));
}

// ---- The inflater between blocks ----

TEST_F(DeflatePiece, TheInflaterStandsBetweenBlocksExactlyAtABlocksEnd) {
  std::unique_ptr<Inflater, InflaterDeleter> inflater(newInflater());
  const Stream& stream = streams[0];
  const std::vector<Boundary> boundaries =
      Boundaries(*work, stream, text, room);
  ASSERT_GT(boundaries.size(), 30u);
  const auto* input = Bytes(stream.deflate);
  for (size_t b = 2; b + 3 < boundaries.size(); b += 5) {
    const Boundary& at = boundaries[b];
    SCOPED_TRACE("from the boundary at bit " + std::to_string(at.bit));
    const int bitsTaken = static_cast<int>(at.bit & 7);
    const size_t known = std::min(at.textBefore, kDeflateWindow);
    if (!startBlocks(*inflater, Bytes(text) + at.textBefore - known, known,
                     input[at.bit / 8], bitsTaken)) {
      EXPECT_FALSE(inflaterResumes());
      GTEST_SKIP() << "the " << inflaterName() << " inflater decodes in turn";
    }
    size_t given = at.bit / 8 + (bitsTaken > 0 ? 1 : 0);
    std::string got(1 << 20, '\0');
    size_t produced = 0;
    // To inside the next block, then to each of the next two block ends, and
    // one byte more: where it says it stands between blocks, it is at a
    // block's end, with the text to there.
    const uint64_t inside = (at.bit + boundaries[b + 1].bit) / 2;
    const uint64_t past = boundaries[b + 2].bit + 8;
    for (const uint64_t to :
         {inside, boundaries[b + 1].bit, boundaries[b + 2].bit, past}) {
      const size_t through = static_cast<size_t>((to + 7) / 8);
      const BlocksStep step =
          inflateBlocks(*inflater, input + given, through - given,
                        reinterpret_cast<unsigned char*>(got.data()) + produced,
                        got.size() - produced);
      EXPECT_FALSE(step.failed);
      EXPECT_EQ(through - given, step.consumed);
      given = through;
      produced += step.produced;
      if (to == inside) {
        EXPECT_FALSE(step.betweenBlocks);
        continue;
      }
      // Past a block's end it may have begun to keep the next header.
      if (to == past && !step.betweenBlocks) continue;
      ASSERT_TRUE(step.betweenBlocks);
      const uint64_t end = to == past ? boundaries[b + 2].bit : to;
      EXPECT_EQ(end, uint64_t{through} * 8 - step.heldBits);
      const size_t textTo = end == boundaries[b + 1].bit
                                ? boundaries[b + 1].textBefore
                                : boundaries[b + 2].textBefore;
      EXPECT_EQ(textTo - at.textBefore, produced);
      EXPECT_TRUE(got.compare(0, produced, text, at.textBefore, produced) == 0);
    }
  }
}

}  // namespace
}  // namespace torvapex
