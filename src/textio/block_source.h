// Where the bytes of a file open for reading come from, block by block: the
// text-file layer's inner working, below its line logic. A producer fills
// page-aligned slots of a small ring, ahead of the reader on a thread of its
// own where the platform allows calls from any thread, else inline on the
// program's thread when a block is asked for. Every failure the producer meets
// travels through the ring in order and is returned by the call that reaches
// it, on the program's thread.
//
// Thread behaviour: every function here is called from the program's thread
// only; the reader thread touches nothing but the source's ring and its
// producer.

#ifndef TORVAPEX_TEXTIO_BLOCK_SOURCE_H_
#define TORVAPEX_TEXTIO_BLOCK_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "textio/decode_helpers.h"
#include "textio/platform.h"

namespace torvapex {

// Writable bytes in front of every block, where the reader puts the unfinished
// end of the previous block so that a line is never copied twice.
inline constexpr size_t kBlockHeadroom = size_t{64} << 10;
// Initialised bytes after every block's data that a vector scan may load (and
// never use).
inline constexpr size_t kBlockSlack = 4096;

// One block of data: `size` bytes at `data`, with kBlockHeadroom writable bytes
// before it and kBlockSlack initialised bytes after it. Valid until a second
// block has been returned after it, or until the source is closed.
struct SourceBlock {
  char* data = nullptr;
  size_t size = 0;
};

// What fills a source's blocks.
struct BlockProducer {
  // Fills up to `size` bytes at `buffer`. Returns the count, 0 when there is
  // no data (now), or minus a failure number (70 or 75). After a 0 or a
  // failure it is called again only when the reader asks again.
  int64_t (*produce)(void* state, char* buffer, size_t size);
  // True when a 0 from produce is final (the data can never grow); false for a
  // plain file, whose end is its current size.
  bool zeroIsFinal = false;
  // Frees `state`; null for none.
  void (*destroy)(void* state) = nullptr;
  void* state = nullptr;
};

struct BlockSource;

// Starts a source for the file open under `handle` with blocks of up to
// `blockSize` bytes (>= 1). The producer is chosen from the file's content
// by the first nextBlock, on the program's thread, before the reader thread
// starts: a file that begins with the gzip signature gives the text it holds
// (gzip_input.h), any other file its bytes. Shows the critical dialog
// ("Critical Error #11") when memory for the ring cannot be had. With
// `endIsFinal` (a pipe, standard input) the end of a plain file's data is its
// end for good instead of its current size. A gzip member is decoded in
// pieces on threads of the source's own, and where `helpers` (which must
// outlive the source) lends threads that keep the processors busy, on those
// instead, as many as leave no processor to the source's own.
BlockSource* openBlockSource(PlatformHandle handle, size_t blockSize,
                             bool endIsFinal = false,
                             const DecodeHelpers* helpers = nullptr);

// Bytes read from the file itself so far (for a compressed file, compressed
// bytes), read ahead of the blocks delivered. Safe to call while the reader
// thread runs.
uint64_t sourceFileBytes(const BlockSource& source);

// True, with `offset` set to the byte of the compressed file where damage was
// found, once a compressed source has met damage.
bool sourceDamageOffset(const BlockSource& source, uint64_t& offset);

// The next block. Returns its size (> 0) and fills `block`; 0 when there is no
// data; or minus a failure number, with nothing taken from the data, so that
// the next call asks for the same bytes again. `block` is unchanged unless the
// result is > 0. The first call (the open's) fails only where reading the
// file's first bytes fails: damage or a failing read met before a compressed
// file's first text is returned by the call after it (the first returns 0).
int64_t nextBlock(BlockSource& source, SourceBlock& block);

// True when the source has no data after the `position` bytes delivered so
// far (64-bit): for a plain file, `position` has reached the file's current
// size as the system reports it now (an unknown size counts as the end); for
// a producer whose end is final, that end has been reached. Call only when
// every delivered byte has been used.
bool sourceAtEnd(BlockSource& source, uint64_t position);

// Stops the reader thread and frees the source; the file itself is left open.
// Null is ignored.
void closeBlockSource(BlockSource* source);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_BLOCK_SOURCE_H_
