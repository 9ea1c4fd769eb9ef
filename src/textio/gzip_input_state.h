// The compressed-input reader's state (gzip_input.h), shared by its two
// files: gzip_input.cpp (members in turn, and BGZF on threads) and
// gzip_pieces.cpp (a member of one stream in pieces, docs/compressed-input.md).
// Nothing else includes it.

#ifndef TORVAPEX_TEXTIO_GZIP_INPUT_STATE_H_
#define TORVAPEX_TEXTIO_GZIP_INPUT_STATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "textio/gzip_input.h"
#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {
namespace gzip_internal {

// Compressed bytes read at a time; a header longer than this (a name or
// comment of that length) is given to the inflater in pieces.
constexpr size_t kInputCapacity = size_t{256} << 10;

// More decoding threads than the file layer asks for (two) gain nothing.
constexpr int kMostDecodeThreads = 8;

// Every block the reader takes is working storage of the read buffer's place
// (storage.h), held as char; the decoding works on unsigned bytes.
inline unsigned char* bytesOf(const StoragePointer& storage) {
  return reinterpret_cast<unsigned char*>(storage.get());
}

struct InflaterDeleter {
  void operator()(Inflater* inflater) const { deleteInflater(inflater); }
};
using InflaterPointer = std::unique_ptr<Inflater, InflaterDeleter>;

enum class Phase {
  kBetweenMembers,  // the next byte begins a member, or the file ends
  kInMember,
  kDamaged,  // the failure is still to be returned
  kEnded,
};

struct BgzfPool;
// Stops and joins the running workers, then frees the pool.
void stopPool(BgzfPool* pool);

struct PiecePool;
// Stops and joins the piece workers, then frees the pool.
void stopPieces(PiecePool* pool);
struct PiecesStopper {
  void operator()(PiecePool* pool) const { stopPieces(pool); }
};
using PiecesPointer = std::unique_ptr<PiecePool, PiecesStopper>;

struct PoolStopper {
  void operator()(BgzfPool* pool) const { stopPool(pool); }
};
using PoolPointer = std::unique_ptr<BgzfPool, PoolStopper>;

}  // namespace gzip_internal

struct GzipInput {
  CompressedRead read = nullptr;
  void* context = nullptr;
  gzip_internal::InflaterPointer inflater;
  StoragePointer buffer;
  size_t capacity = 0;
  // The unread compressed bytes are buffer[begin, end).
  size_t begin = 0;
  size_t end = 0;
  bool fileEnded = false;  // a read gave 0: no more reads
  uint64_t fileRead = 0;   // bytes read from the file so far
  bool damageFound = false;
  uint64_t damageOffset = 0;
  // A failing read met after some text of a call: returned by the next call.
  int64_t heldFailure = 0;

  gzip_internal::Phase phase = gzip_internal::Phase::kBetweenMembers;
  bool firstMember = true;
  bool bgzf = false;
  uint64_t memberText = 0;  // text bytes of the member in progress
  bool lastMemberEmpty = false;

  // BGZF decoding on worker threads (null: all in turn on the caller's).
  int decodeThreads = 0;
  gzip_internal::PoolPointer pool;
  int pieceThreads = 0;
  const DecodeHelpers* helpers = nullptr;  // null: none lent
  int helperRuns = 0;
  // One member's deflate data decoded in pieces on worker threads (null: in
  // turn by the inflater).
  gzip_internal::PiecesPointer pieces;
  bool handOverFailed = false;  // the inflater could not go on: damage
  uint64_t textInPieces = 0;    // text handed on from the pieces

  unsigned char* bytes() const { return gzip_internal::bytesOf(buffer); }
};

namespace gzip_internal {

// Starts the piece workers for the member whose deflate data begins at the
// unread bytes of `input`: `threads` of its own and up to `helperRuns` runs on
// the threads `helpers` lends, with all their memory taken first (working
// storage of the read buffer's place); null when no thread can be had.
PiecesPointer startPieces(GzipInput& input, int threads,
                          const DecodeHelpers* helpers, int helperRuns);

// Hands on the member's text from the pieces, up to `size` bytes at `output`,
// keeping the jobs filled. Returns the count; 0 once the pieces have ended
// and the inflater goes on (input.pieces is then null, and
// input.handOverFailed set where the inflater could not); minus a failure
// number for a failing read (the text before it is returned first).
int64_t readPieces(GzipInput& input, unsigned char* output, size_t size);

// See setGzipPieceStretch.
void setPieceStretch(size_t bytes);

}  // namespace gzip_internal
}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_GZIP_INPUT_STATE_H_
