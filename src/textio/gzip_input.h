// The text held in a gzip file: every member in turn (ordinary concatenated
// gzip and BGZF alike), decoded by the inflater (inflater.h) from bytes that a
// read function supplies. Damage is reported once, as failure 75, where it is
// found; after it the text counts as ended:
//   - a member whose header, deflate data or trailer (CRC-32 or length) is
//     wrong: found where the decoder reaches it, so a CRC or length mismatch
//     only after the member's whole text has been delivered;
//   - a file cut short inside a member: at the file's end;
//   - bytes after a member that do not begin another member (31, 139, 8): at
//     those bytes;
//   - a BGZF file (its first member's extra field holds the subfield "BC")
//     whose last member is not the empty end-of-file block: at the file's end.
// A failing read of the file itself takes nothing: the next call reads again.
//
// Thread behaviour: one thread at a time uses a GzipInput; the read function
// is called on that thread. BGZF decoding threads, where asked for, touch
// only the blocks handed to them.

#ifndef TORVAPEX_TEXTIO_GZIP_INPUT_H_
#define TORVAPEX_TEXTIO_GZIP_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "textio/decode_helpers.h"

namespace torvapex {

// The first bytes of every gzip member: the two signature bytes and the
// method "deflate".
inline constexpr unsigned char kGzipSignature[3] = {31, 139, 8};

// True when `bytes` (`size` >= 3) begin with kGzipSignature.
bool startsWithGzipSignature(const char* bytes, size_t size);

// Supplies up to `size` bytes of the compressed file. Returns the count, 0 at
// the file's end, or minus a failure number (70 or 75).
using CompressedRead = int64_t (*)(void* context, char* buffer, size_t size);

struct GzipInput;

// Starts on a file whose first `firstSize` bytes, already read, are at `first`
// (copied); the rest comes from `read(context, ...)`. A BGZF file's blocks are
// decoded on `decodeThreads` threads of the reader's own (at most 8; none: in
// turn, by the caller); they call nothing outside the reader (never `read`).
// Every block of memory the reader takes, its buffers and decoder state here
// and a BGZF file's worker buffers at its first member, is working storage of
// the read buffer's place (storage.h): memory that cannot be had ends the
// program with that place's critical dialog. Never null.
// The first member of a file that is not BGZF is decoded in pieces on
// `pieceThreads` threads of the reader's own and on up to `helperRuns` of the
// threads that `helpers` lends (at most 8 in all; none: in turn by the
// caller), with the same text, failures and damage offsets as in turn
// (deflate_chunk.h); it takes some 6 MiB more per decoder, and 12 MiB beyond
// (35 MiB for four). `helpers` must outlive the reader.
GzipInput* openGzipInput(CompressedRead read, void* context, const char* first,
                         size_t firstSize, int decodeThreads = 0,
                         int pieceThreads = 0,
                         const DecodeHelpers* helpers = nullptr,
                         int helperRuns = 0);

// Writes up to `size` (>= 1) bytes of text to `buffer`. Returns the count
// (> 0); 0 at the end of the last member, and for ever after; minus a failure
// number: 70 or 75 from a failing read (nothing is lost, the next call goes
// on), or 75 once for damage, after which every call returns 0. Text decoded
// before damage is returned first, the failure by the next call.
int64_t readGzipInput(GzipInput& input, char* buffer, size_t size);

// True when the file is BGZF (known once its first member has begun).
bool isBgzf(const GzipInput& input);

// True once damage has been found, with `offset` set to the byte of the file
// (64-bit, from 0) where it was found: the first byte the decoder could not
// take (for BGZF decoded on threads, the start of the damaged block).
bool gzipDamageOffset(const GzipInput& input, uint64_t& offset);

// The compressed bytes in which each piece begins (512 KiB); a piece reads on
// into the next ones, and its text has room for six times as many. Tests make
// it small, for many pieces in a small file; 0 sets it back. Only while no
// GzipInput is open.
void setGzipPieceStretch(size_t bytes);

// How much of the text so far came from pieces, not from the inflater in turn.
uint64_t gzipTextInPieces(const GzipInput& input);

// Frees `input`; null is ignored.
void closeGzipInput(GzipInput* input);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_GZIP_INPUT_H_
