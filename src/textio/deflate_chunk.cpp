#include "textio/deflate_chunk.h"

#include <array>
#include <cstring>

#include "textio/storage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvapex {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit reader loads little-endian words");

// The bits from `bit` on, at least 57 of them.
inline uint64_t bitsAt(const unsigned char* input, uint64_t bit) {
  uint64_t word = 0;
  std::memcpy(&word, input + (bit >> 3), sizeof word);
  return word >> (bit & 7);
}

inline uint32_t lowBits(uint64_t bits, uint32_t count) {
  return static_cast<uint32_t>(bits & ((uint64_t{1} << count) - 1));
}

// A decoding table entry: the bits to take (the code's whole length), what the
// code means, the extra bits that follow it, and its value (a literal byte, a
// length's or distance's base, or where a subtable begins).
enum Kind : uint32_t { kLiteral, kBase, kEndOfBlock, kSubtable, kNoCode };

inline uint32_t entry(uint32_t length, Kind kind, uint32_t extra,
                      uint32_t value) {
  return length | (uint32_t{kind} << 5) | (extra << 8) | (value << 16);
}
inline uint32_t lengthOf(uint32_t e) { return e & 31; }
inline uint32_t kindOf(uint32_t e) { return (e >> 5) & 7; }
inline uint32_t extraOf(uint32_t e) { return (e >> 8) & 31; }
inline uint32_t valueOf(uint32_t e) { return e >> 16; }

constexpr uint32_t kLongestCode = 15;
constexpr uint32_t kLiteralIndexBits = 11;
constexpr uint32_t kDistanceIndexBits = 10;
constexpr uint32_t kCodeLengthIndexBits = 7;

constexpr std::array<uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                  1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                  4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a header gives the code lengths of the code-length code.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { kLiteralLength, kDistance, kCodeLength };

uint32_t symbolEntry(Alphabet alphabet, uint32_t symbol, uint32_t length) {
  switch (alphabet) {
    case Alphabet::kLiteralLength:
      if (symbol < 256) return entry(length, kLiteral, 1, symbol);
      if (symbol == 256) return entry(length, kEndOfBlock, 0, 0);
      if (symbol - 257 < kLengthBase.size()) {
        return entry(length, kBase, kLengthExtra[symbol - 257],
                     kLengthBase[symbol - 257]);
      }
      return entry(length, kNoCode, 0, 0);
    case Alphabet::kDistance:
      if (symbol < kDistanceBase.size()) {
        return entry(length, kBase, kDistanceExtra[symbol],
                     kDistanceBase[symbol]);
      }
      return entry(length, kNoCode, 0, 0);
    case Alphabet::kCodeLength:
      break;
  }
  return entry(length, kLiteral, 0, symbol);
}

// A canonical Huffman code's decoding table: 2^indexBits entries looked up by
// the next bits, and for codes longer than that, subtables of equal size.
template <uint32_t kIndexBits, uint32_t kMostBits = kLongestCode>
struct Table {
  std::array<uint32_t, (1u << kIndexBits) +
                           (kMostBits > kIndexBits ? 1u << kMostBits : 0)>
      entries;

  // Builds the code of `count` symbols with the code lengths `lengths` (0: no
  // code). False for a code that is over-subscribed, or incomplete other than
  // as the one code of length 1 that deflate allows; a code with no symbols is
  // allowed where `emptyAllowed`, and decodes nothing.
  bool build(const uint8_t* lengths, uint32_t count, Alphabet alphabet,
             bool emptyAllowed) {
    std::array<uint32_t, kLongestCode + 1> perLength{};
    for (uint32_t s = 0; s < count; ++s) ++perLength[lengths[s]];
    perLength[0] = 0;
    int32_t left = 1;
    uint32_t longest = 0;
    uint32_t used = 0;
    for (uint32_t l = 1; l <= kLongestCode; ++l) {
      left = left * 2 - static_cast<int32_t>(perLength[l]);
      if (left < 0) return false;
      if (perLength[l] > 0) longest = l;
      used += perLength[l];
    }
    if (used == 0 && !emptyAllowed) return false;
    if (left > 0 && used > 0 &&
        !(used == 1 && perLength[1] == 1 &&
          alphabet != Alphabet::kCodeLength)) {
      return false;
    }
    const uint32_t primary = 1u << kIndexBits;
    const uint32_t noCode = entry(1, kNoCode, 0, 0);
    for (uint32_t i = 0; i < primary; ++i) entries[i] = noCode;
    const uint32_t subBits = longest > kIndexBits ? longest - kIndexBits : 0;
    uint32_t nextSubtable = primary;

    std::array<uint32_t, kLongestCode + 1> nextCode{};
    uint32_t code = 0;
    for (uint32_t l = 1; l <= kLongestCode; ++l) {
      code = (code + perLength[l - 1]) << 1;
      nextCode[l] = code;
    }
    for (uint32_t s = 0; s < count; ++s) {
      const uint32_t l = lengths[s];
      if (l == 0) continue;
      // Deflate sends a code's bits from its first, the lowest bit first.
      const uint32_t c = nextCode[l]++;
      uint32_t reversed = 0;
      for (uint32_t b = 0; b < l; ++b)
        reversed |= ((c >> b) & 1) << (l - 1 - b);
      const uint32_t e = symbolEntry(alphabet, s, l);
      if (l <= kIndexBits) {
        for (uint32_t i = reversed; i < primary; i += 1u << l) entries[i] = e;
        continue;
      }
      const uint32_t prefix = reversed & (primary - 1);
      if (kindOf(entries[prefix]) != kSubtable) {
        entries[prefix] = entry(kIndexBits, kSubtable, subBits, nextSubtable);
        for (uint32_t i = 0; i < (1u << subBits); ++i) {
          entries[nextSubtable + i] = noCode;
        }
        nextSubtable += 1u << subBits;
      }
      uint32_t* sub = &entries[valueOf(entries[prefix])];
      for (uint32_t i = reversed >> kIndexBits; i < (1u << subBits);
           i += 1u << (l - kIndexBits)) {
        sub[i] = e;
      }
    }
    if (alphabet == Alphabet::kLiteralLength) pairLiterals();
    return true;
  }

  // Where a literal's code leaves room in the index for a second whole
  // literal code, the entry gives both: their bytes in its value, 2 in its
  // extra field (1 for one), and the bits of both as its length.
  void pairLiterals() {
    constexpr uint32_t primary = 1u << kIndexBits;
    std::array<uint32_t, primary> single;
    std::copy(entries.begin(), entries.begin() + primary, single.begin());
    for (uint32_t i = 0; i < primary; ++i) {
      const uint32_t first = single[i];
      if (kindOf(first) != kLiteral) continue;
      const uint32_t taken = lengthOf(first);
      const uint32_t second = single[i >> taken];
      if (kindOf(second) == kLiteral &&
          lengthOf(second) <= kIndexBits - taken) {
        entries[i] = entry(taken + lengthOf(second), kLiteral, 2,
                           valueOf(first) | (valueOf(second) << 8));
      } else {
        entries[i] = entry(taken, kLiteral, 1, valueOf(first));
      }
    }
  }

  // The entry of the code at the start of `bits`.
  uint32_t look(uint64_t bits) const {
    uint32_t e = entries[lowBits(bits, kIndexBits)];
    if (kindOf(e) == kSubtable) {
      e = entries[valueOf(e) + lowBits(bits >> kIndexBits, extraOf(e))];
    }
    return e;
  }
};

struct Codes {
  Table<kLiteralIndexBits> literals;
  Table<kDistanceIndexBits> distances;
  Table<kCodeLengthIndexBits, 7> codeLengths;
};

// Reads a dynamic block's header from `bit` (past BFINAL and BTYPE) into
// `codes`; false for any fault. `bit` ends after the header.
bool readDynamicHeader(const unsigned char* input, uint64_t limit,
                       uint64_t& bit, Codes& codes) {
  uint64_t bits = bitsAt(input, bit);
  const uint32_t literalCount = lowBits(bits, 5) + 257;
  const uint32_t distanceCount = lowBits(bits >> 5, 5) + 1;
  const uint32_t codeLengthCount = lowBits(bits >> 10, 4) + 4;
  if (literalCount > 286 || distanceCount > 30) return false;
  bit += 14;
  std::array<uint8_t, 19> codeLengthLengths{};
  bits = bitsAt(input, bit);
  for (uint32_t i = 0; i < codeLengthCount; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] =
        static_cast<uint8_t>(lowBits(bits >> (3 * i), 3));
  }
  bit += 3 * codeLengthCount;
  auto& codeLengths = codes.codeLengths;
  if (!codeLengths.build(codeLengthLengths.data(), 19, Alphabet::kCodeLength,
                         false)) {
    return false;
  }
  std::array<uint8_t, 286 + 30> lengths{};
  const uint32_t total = literalCount + distanceCount;
  // The literal/length code's share of the code space so far, in 2^-15ths:
  // more than all of it is over-subscribed, which ends most of the headers
  // that findBlockStart tries in data that only looks like one within a few
  // lengths. (Runs of a length, rarer there, are left to the whole check.)
  uint32_t literalShare = 0;
  uint32_t n = 0;
  while (n < total) {
    if (bit > limit) return false;
    bits = bitsAt(input, bit);
    const uint32_t e = codeLengths.look(bits);
    const uint32_t symbol = valueOf(e);
    bits >>= lengthOf(e);
    bit += lengthOf(e);
    if (symbol < 16) {
      if (n < literalCount && symbol > 0) {
        literalShare += uint32_t{1} << (kLongestCode - symbol);
        if (literalShare > (uint32_t{1} << kLongestCode)) return false;
      }
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t repeat = 0;
    uint8_t value = 0;
    if (symbol == 16) {
      if (n == 0) return false;
      repeat = 3 + lowBits(bits, 2);
      bit += 2;
      value = lengths[n - 1];
    } else if (symbol == 17) {
      repeat = 3 + lowBits(bits, 3);
      bit += 3;
    } else {
      repeat = 11 + lowBits(bits, 7);
      bit += 7;
    }
    if (n + repeat > total) return false;
    for (uint32_t i = 0; i < repeat; ++i) lengths[n++] = value;
  }
  if (bit > limit || lengths[256] == 0) return false;
  if (!codes.literals.build(lengths.data(), literalCount,
                            Alphabet::kLiteralLength, false) ||
      !codes.distances.build(lengths.data() + literalCount, distanceCount,
                             Alphabet::kDistance, true)) {
    return false;
  }
  return true;
}

const Codes& fixedCodes() {
  static const Codes codes = [] {
    Codes built;
    std::array<uint8_t, 288> lengths{};
    for (size_t s = 0; s < 288; ++s) {
      lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    built.literals.build(lengths.data(), 288, Alphabet::kLiteralLength, false);
    // 32 codes, of which 30 and 31 mean nothing.
    std::array<uint8_t, 32> distances{};
    distances.fill(5);
    built.distances.build(distances.data(), 32, Alphabet::kDistance, false);
    return built;
  }();
  return codes;
}

enum class BlockEnd { kDone, kInvalid, kOutOfInput, kOutOfRoom };

// Where a block's text goes: wide symbols (with markers for the window before
// the piece) or bytes (with the whole window before them known, or, at the
// stream's start, nothing before them).
template <typename Symbol>
struct Output {
  Symbol* text;
  size_t count;
  size_t room;     // with slack for a whole copy after the last check
  size_t history;  // bytes before text[0] that copies may reach
};

// The slack that every room keeps after its last symbol: a copy is checked as
// a whole (258) and written eight bytes at a time.
constexpr size_t kRoomSlack = 258 + 8;

// Copies `length` symbols from `distance` back to text[count]; with wide
// symbols, what lies before the piece becomes markers.
template <typename Symbol>
inline void copyMatch(Symbol* text, size_t count, uint32_t distance,
                      uint32_t length) {
  Symbol* to = text + count;
  if (distance <= count || sizeof(Symbol) == 1) {
    const Symbol* from = to - distance;
    if (distance >= 8) {
      // Eight at a time, each eight already written when a later one reads
      // them; most copies are of 16 or fewer.
      std::memcpy(to, from, 8 * sizeof(Symbol));
      std::memcpy(to + 8, from + 8, 8 * sizeof(Symbol));
      for (uint32_t i = 16; i < length; i += 8) {
        std::memcpy(to + i, from + i, 8 * sizeof(Symbol));
      }
    } else {
      for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
    return;
  }
  // Reaches into the window before the piece: markers, then whatever follows
  // them in the piece.
  const int64_t start = static_cast<int64_t>(count) - distance;
  for (uint32_t i = 0; i < length; ++i) {
    const int64_t s = start + i;
    to[i] = s < 0 ? static_cast<Symbol>(
                        kWindowMarker +
                        static_cast<uint32_t>(s + int64_t{kDeflateWindow}))
                  : text[s];
  }
}

// The bits of the input from a place on, held in a word: at least 56 after
// each refill, which loads eight bytes and keeps whole ones.
struct BitBuffer {
  const unsigned char* input;
  const unsigned char* next;  // the first byte not yet in `bits`
  uint64_t bits = 0;
  uint32_t held = 0;

  BitBuffer(const unsigned char* from, uint64_t bit)
      : input(from), next(from + (bit >> 3)) {
    refill();
    take(static_cast<uint32_t>(bit & 7));
  }
  void refill() {
    uint64_t word = 0;
    std::memcpy(&word, next, sizeof word);
    bits |= word << held;
    next += (63 - held) >> 3;
    held |= 56;
  }
  void take(uint32_t count) {
    bits >>= count;
    held -= count;
  }
  uint64_t place() const {
    return static_cast<uint64_t>(next - input) * 8 - held;
  }
};

template <typename Symbol>
BlockEnd decodeCodedData(const unsigned char* input, uint64_t limit,
                         uint64_t& bit, const Codes& codes,
                         Output<Symbol>& out) {
  // Kept here, not in `out`: every byte written could otherwise be `out`.
  Symbol* const text = out.text;
  size_t count = out.count;
  const size_t last = out.room >= kRoomSlack ? out.room - kRoomSlack : 0;
  const size_t reach = out.history;
  BitBuffer in(input, bit);
  // While the next byte to load is within the input, no bit past it has been
  // taken: the exact test only after that.
  const unsigned char* const inputEnd = input + limit / 8;
  BlockEnd end = BlockEnd::kInvalid;
  // Each next code is looked up as soon as its bits are known, before the
  // text of the one before is written.
  in.refill();
  uint32_t e = codes.literals.look(in.bits);
  if (out.room < kRoomSlack) {
    out.count = count;
    return BlockEnd::kOutOfRoom;
  }
  for (;;) {
    if (in.next > inputEnd && in.place() > limit) {
      end = BlockEnd::kOutOfInput;
      break;
    }
    if (count > last) {
      end = BlockEnd::kOutOfRoom;
      break;
    }
    if (kindOf(e) == kBase) {
      // A length, its extra bits, a distance code and its extra bits: at most
      // 15 + 5 + 15 + 13 = 48 bits, all within the 56 held.
      in.take(lengthOf(e));
      const uint32_t length = valueOf(e) + lowBits(in.bits, extraOf(e));
      in.take(extraOf(e));
      const uint32_t d = codes.distances.look(in.bits);
      if (kindOf(d) != kBase) break;
      in.take(lengthOf(d));
      const uint32_t distance = valueOf(d) + lowBits(in.bits, extraOf(d));
      in.take(extraOf(d));
      if (distance > count + reach) break;
      in.refill();
      const uint32_t next = codes.literals.look(in.bits);
      copyMatch(text, count, distance, length);
      count += length;
      e = next;
      continue;
    }
    if (kindOf(e) == kLiteral) {
      // One or two literals.
      text[count] = static_cast<Symbol>(valueOf(e) & 0xff);
      text[count + 1] = static_cast<Symbol>(valueOf(e) >> 8);
      count += extraOf(e);
      in.take(lengthOf(e));
      in.refill();
      e = codes.literals.look(in.bits);
      continue;
    }
    if (kindOf(e) == kEndOfBlock) {
      in.take(lengthOf(e));
      bit = in.place();
      end = bit > limit ? BlockEnd::kOutOfInput : BlockEnd::kDone;
      break;
    }
    break;  // no code
  }
  out.count = count;
  return end;
}

template <typename Symbol>
BlockEnd decodeStoredData(const unsigned char* input, uint64_t limit,
                          uint64_t& bit, Output<Symbol>& out) {
  uint64_t at = (bit + 7) & ~uint64_t{7};
  if (at + 32 > limit) return BlockEnd::kOutOfInput;
  const unsigned char* header = input + at / 8;
  const uint32_t length = header[0] | (uint32_t{header[1]} << 8);
  const uint32_t complement = header[2] | (uint32_t{header[3]} << 8);
  if ((length ^ 0xffff) != complement) return BlockEnd::kInvalid;
  at += 32;
  if (at + uint64_t{length} * 8 > limit) return BlockEnd::kOutOfInput;
  if (out.count + length + kRoomSlack > out.room) return BlockEnd::kOutOfRoom;
  for (uint32_t i = 0; i < length; ++i) {
    out.text[out.count + i] = input[at / 8 + i];
  }
  out.count += length;
  bit = at + uint64_t{length} * 8;
  return BlockEnd::kDone;
}

// Decodes the block at `bit`, the header's three bits included, unless it is
// final (kFinalBlock before anything is read). `codes` is working room.
template <typename Symbol>
BlockEnd decodeBlock(const unsigned char* input, uint64_t limit, uint64_t& bit,
                     Codes& codes, Output<Symbol>& out, bool& final) {
  if (bit + 3 > limit) return BlockEnd::kOutOfInput;
  const uint32_t header = lowBits(bitsAt(input, bit), 3);
  final = (header & 1) != 0;
  if (final) return BlockEnd::kDone;
  uint64_t at = bit + 3;
  BlockEnd end = BlockEnd::kInvalid;
  switch (header >> 1) {
    case 0:
      end = decodeStoredData(input, limit, at, out);
      break;
    case 1:
      end = decodeCodedData(input, limit, at, fixedCodes(), out);
      break;
    case 2:
      if (!readDynamicHeader(input, limit, at, codes)) {
        return at > limit ? BlockEnd::kOutOfInput : BlockEnd::kInvalid;
      }
      end = decodeCodedData(input, limit, at, codes, out);
      break;
    default:
      break;
  }
  if (end == BlockEnd::kDone) bit = at;
  return end;
}

PieceStop stopOf(BlockEnd end) {
  switch (end) {
    case BlockEnd::kOutOfInput:
      return PieceStop::kOutOfInput;
    case BlockEnd::kOutOfRoom:
      return PieceStop::kOutOfRoom;
    default:
      return PieceStop::kInvalid;
  }
}

// True when the block at `bit` has dynamic codes (a piece that follows may
// begin there: findBlockStart finds only those).
bool dynamicBlockAt(const unsigned char* input, uint64_t bit) {
  return lowBits(bitsAt(input, bit), 3) == 4;
}

bool markerIn(const uint16_t* symbols, size_t count) {
  uint16_t any = 0;
  for (size_t i = 0; i < count; ++i) any |= symbols[i];
  return (any & kWindowMarker) != 0;
}

}  // namespace

struct DeflateWork {
  Codes codes;
};

DeflateWork* newDeflateWork() {
  return newInStorage<DeflateWork>(kReadBufferPlace);
}

void deleteDeflateWork(DeflateWork* work) { deleteInStorage(work); }

PieceResult decodePiece(DeflateWork& work, const unsigned char* input,
                        size_t size, uint64_t startBit, uint64_t stopBit,
                        const unsigned char* window, size_t windowKnown,
                        const PieceRoom& room, const PieceBytes* bytes) {
  const uint64_t limit = uint64_t{size} * 8;
  PieceResult result;
  result.endBit = startBit;
  Codes& codes = work.codes;
  const size_t wideRoom =
      room.size > kDeflateWindow ? (room.size - kDeflateWindow) / 2 : 0;
  Output<uint16_t> wide{reinterpret_cast<uint16_t*>(room.bytes), 0, wideRoom,
                        kDeflateWindow};
  Output<unsigned char> narrow{nullptr, 0, 0, 0};
  // Starts the bytes after the wide symbols, with the last window's worth of
  // text before them.
  auto startNarrow = [&](const unsigned char* history, size_t known) {
    result.narrowAt = 2 * wide.count + kDeflateWindow;
    unsigned char* at = room.bytes + result.narrowAt;
    if (known > 0) std::memcpy(at - known, history, known);
    narrow = {at, 0, room.size - result.narrowAt, known};
  };
  if (window != nullptr) {
    startNarrow(window + kDeflateWindow - windowKnown, windowKnown);
  }
  bool inNarrow = window != nullptr;
  uint64_t bit = startBit;
  // The bytes from `bit` on, where `bytes` decodes them; once only.
  bool offered = bytes == nullptr;
  auto handBytes = [&] {
    offered = true;
    const PieceBytesTask task{input,       size,           bit,        stopBit,
                              narrow.text, narrow.history, narrow.room};
    uint64_t endBit = 0;
    size_t count = 0;
    if (!bytes->decode(bytes->context, task, endBit, count)) return false;
    ++result.blocks;
    result.endBit = endBit;
    result.wideCount = wide.count;
    result.narrowCount = count;
    result.stop = PieceStop::kStopBit;
    return true;
  };
  for (;;) {
    if (inNarrow && !offered && handBytes()) return result;
    bool final = false;
    const BlockEnd end =
        inNarrow ? decodeBlock(input, limit, bit, codes, narrow, final)
                 : decodeBlock(input, limit, bit, codes, wide, final);
    if (end == BlockEnd::kDone && final) {
      result.stop = PieceStop::kFinalBlock;
      return result;
    }
    if (end != BlockEnd::kDone) {
      result.stop = stopOf(end);
      return result;
    }
    ++result.blocks;
    result.endBit = bit;
    result.wideCount = wide.count;
    result.narrowCount = narrow.count;
    if (bit >= stopBit && dynamicBlockAt(input, bit)) {
      result.stop = PieceStop::kStopBit;
      return result;
    }
    // Bytes from here on, once the last window's worth of text holds no
    // marker.
    if (!inNarrow && wide.count >= kDeflateWindow &&
        !markerIn(wide.text + wide.count - kDeflateWindow, kDeflateWindow)) {
      unsigned char history[kDeflateWindow];
      for (size_t i = 0; i < kDeflateWindow; ++i) {
        history[i] = static_cast<unsigned char>(
            wide.text[wide.count - kDeflateWindow + i]);
      }
      startNarrow(history, kDeflateWindow);
      inNarrow = true;
    }
  }
}

// For four code lengths of 3 bits each (0: none), their share of a complete
// code of at most 7 bits, in 128ths.
constexpr std::array<uint16_t, 4096> kFourLengthsKraft = [] {
  std::array<uint16_t, 4096> shares{};
  for (uint32_t v = 0; v < 4096; ++v) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t l = (v >> (3 * i)) & 7;
      if (l != 0) shares[v] = static_cast<uint16_t>(shares[v] + (128u >> l));
    }
  }
  return shares;
}();

uint64_t findBlockStart(DeflateWork& work, const unsigned char* input,
                        size_t size, uint64_t fromBit, uint64_t toBit) {
  const uint64_t limit = uint64_t{size} * 8;
  Codes* codes = &work.codes;
  uint64_t word = fromBit;
  while (word < toBit && word + 17 <= limit) {
    // Of the next 48 places, those where the three bits of a block header
    // that is not final and has dynamic codes (0, 0, 1) begin.
    const uint64_t bits = bitsAt(input, word);
    uint64_t places =
        ~bits & (~bits >> 1) & (bits >> 2) & ((uint64_t{1} << 48) - 1);
    while (places != 0) {
      const uint64_t bit =
          word + static_cast<uint64_t>(__builtin_ctzll(places));
      places &= places - 1;
      if (bit >= toBit || bit + 17 > limit) return toBit;
      const uint64_t header = bitsAt(input, bit);
      // At most 286 and 30 codes, and a complete code-length code: a quick
      // test before the whole header is read, with no branch but its end (the
      // lengths past the count masked off, so that each adds nothing).
      const uint32_t count = lowBits(header >> 13, 4) + 4;
      const uint64_t lengthBits =
          bitsAt(input, bit + 17) & ((uint64_t{1} << (3 * count)) - 1);
      const uint32_t kraft = kFourLengthsKraft[lengthBits & 4095] +
                             kFourLengthsKraft[(lengthBits >> 12) & 4095] +
                             kFourLengthsKraft[(lengthBits >> 24) & 4095] +
                             kFourLengthsKraft[(lengthBits >> 36) & 4095] +
                             kFourLengthsKraft[(lengthBits >> 48) & 4095];
      const uint32_t refused =
          static_cast<uint32_t>(lowBits(header >> 3, 5) > 29) |
          static_cast<uint32_t>(lowBits(header >> 8, 5) > 29) |
          static_cast<uint32_t>(kraft != 128);
      if (refused != 0) continue;
      uint64_t at = bit + 3;
      if (readDynamicHeader(input, limit, at, *codes)) return bit;
    }
    word += 48;
  }
  return toBit;
}

bool resolveMarkers(const uint16_t* wide, size_t count,
                    const unsigned char* window, size_t windowKnown,
                    unsigned char* text) {
  // Every symbol through one table: a byte stands for itself, a marker for its
  // byte of the window. Symbols that are neither, or markers before the
  // stream's start, are found apart, without a branch per symbol.
  std::array<unsigned char, 65536> bytes;
  for (uint32_t b = 0; b < 256; ++b) bytes[b] = static_cast<unsigned char>(b);
  std::memcpy(bytes.data() + kWindowMarker, window, kDeflateWindow);
  const uint32_t lowest =
      kWindowMarker + static_cast<uint32_t>(kDeflateWindow - windowKnown);
  uint32_t outside = 0;
  auto resolveAt = [&](size_t j) {
    const uint32_t symbol = wide[j];
    outside |= static_cast<uint32_t>(symbol >= 256 && symbol < lowest);
    text[j] = bytes[symbol];
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen symbols at a time where all are bytes, as most are once the
  // piece's own text fills its window.
  const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xff00));
  for (; i + 16 <= count; i += 16) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(
            _mm_and_si128(_mm_or_si128(a, b), high), _mm_setzero_si128())) !=
        0xffff) {
      for (size_t j = i; j < i + 16; ++j) resolveAt(j);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i),
                     _mm_packus_epi16(a, b));
  }
#endif
  for (; i < count; ++i) resolveAt(i);
  return outside == 0;
}

}  // namespace torvapex
