// A piece of one deflate stream decoded apart from the rest, so that a gzip
// member of one stream can be decoded on several threads (gzip_input.cpp).
// A piece begins at a block's first bit: the stream's own start, or a place
// found by findBlockStart and confirmed later, when the piece before is seen to
// end there. What the piece's copies take from the 32 KiB before it is not
// known yet: it is written as a marker, a wide symbol that names the byte of
// that window, and put right when the window is known (resolveMarkers). Once
// the last 32 KiB of the piece's text hold no marker, no later copy can reach
// one, and the rest is written as plain bytes: here, or by a faster decoder
// that the caller offers (PieceBytes).
//
// A piece stops at the first block end at or after its stop bit, before a
// final block (which, with the member's trailer, is left to the inflater), at
// the first thing that is no valid deflate data, when its input or its room
// runs out. It reports the last block end it passed and its text up to there;
// whatever it decoded after that is not part of the result.
//
// Thread behaviour: every function works on its arguments alone; any number of
// pieces may be decoded at once.

#ifndef TORVAPEX_TEXTIO_DEFLATE_CHUNK_H_
#define TORVAPEX_TEXTIO_DEFLATE_CHUNK_H_

#include <cstddef>
#include <cstdint>

namespace torvapex {

// The longest distance a deflate copy reaches back.
inline constexpr size_t kDeflateWindow = 32768;

// A wide symbol at or above this is a marker: the byte at (symbol - marker)
// of the window that ends just before the piece.
inline constexpr uint16_t kWindowMarker = 0x8000;

// Bytes that must follow a piece's input in memory, readable (their values do
// not matter): the decoder loads eight bytes at a time, some ahead.
inline constexpr size_t kDeflateInputPadding = 32;

enum class PieceStop {
  kStopBit,     // a block ended at or after the stop bit
  kFinalBlock,  // the next block is the stream's final one
  kInvalid,     // the next block's header or data is no valid deflate
  kOutOfInput,  // the next block runs past the input
  kOutOfRoom,   // the next block's text does not fit the room given
};

// Where a piece's text goes: `size` bytes at `bytes` (aligned to 2). The
// wide symbols come first, from bytes[0]; the plain bytes follow them, from
// bytes[narrowAt] on, with the kDeflateWindow bytes before narrowAt the
// decoder's (a copy of the text before them).
struct PieceRoom {
  unsigned char* bytes = nullptr;
  size_t size = 0;
};

struct PieceResult {
  PieceStop stop = PieceStop::kInvalid;
  uint64_t endBit = 0;  // where the last whole block ended (the start, if none)
  size_t blocks = 0;    // whole blocks decoded
  size_t wideCount = 0;    // wide symbols of those blocks
  size_t narrowAt = 0;     // where their bytes begin in the room
  size_t narrowCount = 0;  // bytes of those blocks, after the wide symbols
};

// Where a piece's text can go on as plain bytes: the blocks from `bit` (a
// block's first bit) to the stop, for a faster decoder than this one.
struct PieceBytesTask {
  const unsigned char* input = nullptr;  // as given to decodePiece
  size_t size = 0;
  uint64_t bit = 0;
  uint64_t stopBit = 0;
  // Where the bytes go, `room` of them; the `known` bytes before `text` (at
  // most kDeflateWindow) are the text just before them.
  unsigned char* text = nullptr;
  size_t known = 0;
  size_t room = 0;
};

// A faster way to those bytes (the inflater's, in gzip_pieces.cpp): a plain
// record, called on the piece's thread. `decode` writes the text of the blocks
// from the task's bit to the first block end at or after its stop bit that a
// block with dynamic codes follows; true with that end and the bytes written.
// False, whatever it wrote to `text`, leaves the blocks to decodePiece.
struct PieceBytes {
  bool (*decode)(void* context, const PieceBytesTask& task, uint64_t& endBit,
                 size_t& count) = nullptr;
  void* context = nullptr;
};

// The decoding tables a piece is decoded with: some 270 KiB, one per thread.
// Taken as working storage of the read buffer's place (storage.h): memory that
// cannot be had ends the program with that place's critical dialog.
struct DeflateWork;
DeflateWork* newDeflateWork();
// Frees `work`; null is ignored.
void deleteDeflateWork(DeflateWork* work);

// Decodes the blocks of `input` (`size` bytes, then kDeflateInputPadding more)
// from `startBit`, a block's first bit, as described above. With a `window`
// (its last `windowKnown` bytes the text before the piece, all of it at the
// stream's start, where that is 0) the text is bytes from the first one and a
// copy may reach only that far back; without one (null), it begins wide.
// With `bytes`, the first place where the text could go on as plain bytes is
// offered to it once; what it decodes counts as one block.
PieceResult decodePiece(DeflateWork& work, const unsigned char* input,
                        size_t size, uint64_t startBit, uint64_t stopBit,
                        const unsigned char* window, size_t windowKnown,
                        const PieceRoom& room,
                        const PieceBytes* bytes = nullptr);

// The first bit from `fromBit` up to (not with) `toBit` where a block with
// dynamic Huffman codes could begin: its header decodes whole within `input`
// (`size` bytes, then kDeflateInputPadding more) and describes complete codes
// with an end-of-block code. `toBit` when there is none. Data that merely looks
// like such a header is found too: what follows decides (decodePiece).
uint64_t findBlockStart(DeflateWork& work, const unsigned char* input,
                        size_t size, uint64_t fromBit, uint64_t toBit);

// Writes the `count` wide symbols at `wide` as bytes at `text`, each marker as
// the byte it names in `window` (kDeflateWindow bytes, of which only the last
// `windowKnown` are text of the stream). False, with the text unfinished, when
// a marker names a byte before the stream's start.
bool resolveMarkers(const uint16_t* wide, size_t count,
                    const unsigned char* window, size_t windowKnown,
                    unsigned char* text);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_DEFLATE_CHUNK_H_
