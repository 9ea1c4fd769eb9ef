#include "textio/gzip_input.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "textio/deflate_chunk.h"
#include "textio/failure.h"
#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

// Compressed bytes read at a time; a header longer than this (a name or
// comment of that length) is given to the inflater in pieces.
constexpr size_t kInputCapacity = size_t{256} << 10;
// The fixed part of a gzip header, up to and with the extra field's length.
constexpr size_t kFixedHeaderWithExtraLength = 12;
constexpr unsigned char kExtraFieldFlag = 4;

// BGZF decoded on worker threads: whole blocks, a few to a job, in a ring of
// jobs that the workers decode in turn and the reader hands on in order.
constexpr size_t kBlocksPerJob = 4;
constexpr size_t kMostBgzfBlock = 65536;  // compressed bytes, and text bytes
constexpr size_t kJobsPerWorker = 2;
// More decoding threads than the file layer asks for (two) gain nothing.
constexpr int kMostDecodeThreads = 8;

// Every block the reader takes is working storage of the read buffer's place
// (storage.h), held as char; the decoding works on unsigned bytes.
unsigned char* bytesOf(const StoragePointer& storage) {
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

enum class JobState { kFree, kQueued, kDecoding, kDone };

struct BgzfJob {
  JobState state = JobState::kFree;
  StoragePointer input;  // whole blocks
  size_t inputSize = 0;
  StoragePointer text;
  size_t textSize = 0;   // decoded
  size_t delivered = 0;  // of textSize, handed on
  bool damaged = false;  // the text stops at damage
  bool lastBlockEmpty = false;
  uint64_t fileOffset = 0;  // of the job's first block in the file
  size_t damagedAt = 0;     // of the damaged block in `input`
};

struct BgzfPool {
  // The first `workerCount` are running, each on its own inflater.
  std::array<std::thread, kMostDecodeThreads> workers;
  std::array<InflaterPointer, kMostDecodeThreads> inflaters;
  int workerCount = 0;
  // The first `jobCount` are in use, a ring.
  std::array<BgzfJob, kMostDecodeThreads * kJobsPerWorker> jobs;
  size_t jobCount = 0;
  // Guards every job's state, `nextToDecode` and `stopping`; a job's buffers
  // belong to the worker while it is kDecoding, else to the reader.
  std::mutex mutex;
  std::condition_variable queued;   // workers wait for a job
  std::condition_variable decoded;  // the reader waits for its job
  size_t nextToDecode = 0;
  bool stopping = false;
  // The reader's side: the next job to fill, and the next to hand on.
  size_t nextToFill = 0;
  size_t nextToDeliver = 0;
  // Set when the blocks can no longer be split (not a plain BGZF block, a
  // block cut short, the file's end): once the jobs are handed on, the rest is
  // decoded in turn.
  bool splitEnded = false;
};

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

}  // namespace

struct GzipInput {
  CompressedRead read = nullptr;
  void* context = nullptr;
  InflaterPointer inflater;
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

  Phase phase = Phase::kBetweenMembers;
  bool firstMember = true;
  bool bgzf = false;
  uint64_t memberText = 0;  // text bytes of the member in progress
  bool lastMemberEmpty = false;

  // BGZF decoding on worker threads (null: all in turn on the caller's).
  int decodeThreads = 0;
  PoolPointer pool;
  int pieceThreads = 0;
  // One member's deflate data decoded in pieces on worker threads (null: in
  // turn by the inflater).
  PiecesPointer pieces;
  bool handOverFailed = false;  // the inflater could not go on: damage
  uint64_t textInPieces = 0;    // text handed on from the pieces

  unsigned char* bytes() const { return bytesOf(buffer); }
};

namespace {

// Reads until at least `minimum` unread bytes are buffered or the file ends.
// Returns 0, or minus the failure number of a failing read (the bytes read
// before stay).
int64_t fillInput(GzipInput& input, size_t minimum) {
  while (input.end - input.begin < minimum && !input.fileEnded) {
    if (input.begin == input.end) {
      input.begin = input.end = 0;
    } else if (input.capacity - input.begin < minimum ||
               input.end == input.capacity) {
      std::memmove(input.bytes(), input.bytes() + input.begin,
                   input.end - input.begin);
      input.end -= input.begin;
      input.begin = 0;
    }
    const int64_t got =
        input.read(input.context, input.buffer.get() + input.end,
                   input.capacity - input.end);
    if (got < 0) return got;
    if (got == 0) {
      input.fileEnded = true;
    } else {
      input.end += static_cast<size_t>(got);
      input.fileRead += static_cast<uint64_t>(got);
    }
  }
  return 0;
}

// The length of the gzip header at `header` when all `available` bytes hold
// it whole, else 0 (a header whose fields run past them).
size_t wholeHeaderLength(const unsigned char* header, size_t available) {
  constexpr unsigned char kHeaderCrcFlag = 2;
  constexpr unsigned char kNameFlag = 8;
  constexpr unsigned char kCommentFlag = 16;
  constexpr size_t kFixedLength = 10;
  if (available < kFixedLength) return 0;
  const unsigned char flags = header[3];
  size_t length = kFixedLength;
  if ((flags & kExtraFieldFlag) != 0) {
    if (available < length + 2) return 0;
    length += 2 + (header[10] | (size_t{header[11]} << 8));
  }
  for (const unsigned char flag : {kNameFlag, kCommentFlag}) {
    if ((flags & flag) == 0) continue;
    const void* zero = length < available
                           ? std::memchr(header + length, 0, available - length)
                           : nullptr;
    if (zero == nullptr) return 0;
    length =
        static_cast<size_t>(static_cast<const unsigned char*>(zero) - header) +
        1;
  }
  if ((flags & kHeaderCrcFlag) != 0) length += 2;
  return length <= available ? length : 0;
}

// Buffers the member header at the unread bytes whole, as far as the buffer
// and the file allow: ISA-L checks a header CRC only on a header it is given
// in one piece. Returns 0 or minus the failure number of a failing read.
int64_t bufferWholeHeader(GzipInput& input) {
  for (;;) {
    const size_t available = input.end - input.begin;
    if (wholeHeaderLength(input.bytes() + input.begin, available) > 0 ||
        input.fileEnded || available == input.capacity) {
      return 0;
    }
    const int64_t failure = fillInput(input, available + 1);
    if (failure < 0) return failure;
  }
}

// True when the member header at the unread bytes (buffered whole) has an
// extra field with the subfield "BC" of length 2, where BGZF keeps its block
// size.
bool headerMarksBgzf(const GzipInput& input) {
  const unsigned char* header = input.bytes() + input.begin;
  const size_t available = input.end - input.begin;
  if (wholeHeaderLength(header, available) == 0 ||
      (header[3] & kExtraFieldFlag) == 0) {
    return false;
  }
  const size_t extraLength = header[10] | (size_t{header[11]} << 8);
  const unsigned char* field = header + kFixedHeaderWithExtraLength;
  const unsigned char* fieldEnd = field + extraLength;
  while (fieldEnd - field >= 4) {
    const size_t length = field[2] | (size_t{field[3]} << 8);
    if (field[0] == 'B' && field[1] == 'C' && length == 2) return true;
    if (static_cast<size_t>(fieldEnd - field - 4) < length) break;
    field += 4 + length;
  }
  return false;
}

uint32_t littleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Decodes a job's whole blocks in turn (the inflater checks each one's CRC-32
// and length).
void decodeJob(Inflater& inflater, BgzfJob& job) {
  size_t at = 0;
  size_t textSize = 0;
  job.damaged = false;
  while (at < job.inputSize) {
    const unsigned char* block = bytesOf(job.input) + at;
    const size_t length = littleEndian(block + 16, 2) + size_t{1};
    restartInflater(inflater);
    // Room for one byte more than a block holds, so that a longer text is
    // seen as damage; the text buffer has that byte after its last block.
    const InflateStep step =
        inflateSome(inflater, block, length, bytesOf(job.text) + textSize,
                    kMostBgzfBlock + 1);
    textSize += step.produced;
    if (step.state != InflateState::kMemberEnd || step.consumed != length ||
        step.produced > kMostBgzfBlock) {
      job.damaged = true;
      job.damagedAt = at;
      break;
    }
    job.lastBlockEmpty = step.produced == 0;
    at += length;
  }
  job.textSize = textSize;
}

void runBgzfWorker(BgzfPool* pool, Inflater* inflater) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    pool->queued.wait(lock, [pool] {
      return pool->stopping ||
             pool->jobs[pool->nextToDecode].state == JobState::kQueued;
    });
    if (pool->stopping) return;
    BgzfJob& job = pool->jobs[pool->nextToDecode];
    pool->nextToDecode = (pool->nextToDecode + 1) % pool->jobCount;
    job.state = JobState::kDecoding;
    lock.unlock();
    decodeJob(*inflater, job);
    lock.lock();
    job.state = JobState::kDone;
    pool->decoded.notify_one();
  }
}

void stopPool(BgzfPool* pool) {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(pool->mutex);
    pool->stopping = true;
  }
  pool->queued.notify_all();
  for (int i = 0; i < pool->workerCount; ++i) {
    pool->workers[static_cast<size_t>(i)].join();
  }
  deleteInStorage(pool);
}

// Starts the workers, with all their memory taken first; null when no thread
// can be had (the blocks are then decoded in turn). Storage that cannot be had
// ends the program (storage.h); the thread library's own allocations for a
// new thread are the program's general ones.
PoolPointer startPool(int threads) {
  threads = std::min(threads, kMostDecodeThreads);
  PoolPointer pool(newInStorage<BgzfPool>(kReadBufferPlace));
  pool->jobCount = static_cast<size_t>(threads) * kJobsPerWorker;
  for (size_t j = 0; j < pool->jobCount; ++j) {
    BgzfJob& job = pool->jobs[j];
    job.input.reset(
        obtainStorage(kBlocksPerJob * kMostBgzfBlock, kReadBufferPlace));
    job.text.reset(
        obtainStorage(kBlocksPerJob * kMostBgzfBlock + 1, kReadBufferPlace));
  }
  for (size_t i = 0; i < static_cast<size_t>(threads); ++i) {
    pool->inflaters[i].reset(newInflater());
  }
  try {
    for (size_t i = 0; i < static_cast<size_t>(threads); ++i) {
      pool->workers[i] =
          std::thread(runBgzfWorker, pool.get(), pool->inflaters[i].get());
      ++pool->workerCount;
    }
  } catch (const std::system_error&) {
    return nullptr;  // the workers started are stopped with the pool
  }
  return pool;
}

// The length of the plain BGZF block (as bgzip writes it: the extra field
// holds only the subfield BC) at the unread bytes, buffered whole, or 0 where
// there is none (another kind of member, a block cut short, the file's end).
// Sets `failure` for a failing read.
size_t wholeBgzfBlock(GzipInput& input, int64_t& failure) {
  constexpr size_t kHeaderLength = 18;
  constexpr size_t kTrailerLength = 8;
  failure = fillInput(input, kHeaderLength);
  if (failure < 0 || input.end - input.begin < kHeaderLength) return 0;
  const unsigned char* header = input.bytes() + input.begin;
  if (!startsWithGzipSignature(reinterpret_cast<const char*>(header),
                               kHeaderLength) ||
      header[3] != kExtraFieldFlag || littleEndian(header + 10, 2) != 6 ||
      header[12] != 'B' || header[13] != 'C' ||
      littleEndian(header + 14, 2) != 2) {
    return 0;
  }
  const size_t length = littleEndian(header + 16, 2) + size_t{1};
  if (length < kHeaderLength + kTrailerLength) return 0;
  failure = fillInput(input, length);
  if (failure < 0 || input.end - input.begin < length) return 0;
  const unsigned char* block = input.bytes() + input.begin;
  if (littleEndian(block + length - 4, 4) > kMostBgzfBlock) return 0;
  return length;
}

// True while the workers have blocks to split or text to hand on.
bool bgzfJobsLeft(BgzfPool& pool) {
  if (!pool.splitEnded) return true;
  std::lock_guard<std::mutex> guard(pool.mutex);
  return pool.jobs[pool.nextToDeliver].state != JobState::kFree;
}

// Hands on BGZF text decoded by the workers, up to `size` bytes at `output`,
// keeping the jobs filled. Returns the count; 0 once every job is handed on
// and the blocks can no longer be split (the caller then goes on in turn);
// minus a failure number for a failing read (the text before it is returned
// first) or for damage (Phase::kDamaged or kEnded set).
int64_t readBgzfInParallel(GzipInput& input, unsigned char* output,
                           size_t size) {
  BgzfPool& pool = *input.pool;
  size_t produced = 0;
  while (produced < size) {
    // Fill every free job with whole blocks.
    while (!pool.splitEnded) {
      BgzfJob& job = pool.jobs[pool.nextToFill];
      {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (job.state != JobState::kFree) break;
      }
      job.inputSize = 0;
      job.fileOffset = input.fileRead - (input.end - input.begin);
      int64_t failure = 0;
      for (size_t blocks = 0; blocks < kBlocksPerJob; ++blocks) {
        const size_t length = wholeBgzfBlock(input, failure);
        if (length == 0) {
          if (failure == 0) pool.splitEnded = true;
          break;
        }
        std::memcpy(bytesOf(job.input) + job.inputSize,
                    input.bytes() + input.begin, length);
        job.inputSize += length;
        input.begin += length;
      }
      if (job.inputSize > 0) {
        job.delivered = 0;
        {
          std::lock_guard<std::mutex> guard(pool.mutex);
          job.state = JobState::kQueued;
        }
        pool.queued.notify_one();
        pool.nextToFill = (pool.nextToFill + 1) % pool.jobCount;
      }
      if (failure < 0) {
        if (produced == 0) return failure;
        input.heldFailure = failure;
        return static_cast<int64_t>(produced);
      }
    }

    // Hand on the oldest job's text.
    BgzfJob& job = pool.jobs[pool.nextToDeliver];
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      if (job.state == JobState::kFree) break;  // none left: splitting ended
      pool.decoded.wait(lock, [&job] { return job.state == JobState::kDone; });
    }
    const size_t count =
        std::min(size - produced, job.textSize - job.delivered);
    std::memcpy(output + produced, bytesOf(job.text) + job.delivered, count);
    produced += count;
    job.delivered += count;
    if (job.delivered == job.textSize) {
      if (job.damaged) {
        input.damageFound = true;
        input.damageOffset = job.fileOffset + job.damagedAt;
        input.phase = produced > 0 ? Phase::kDamaged : Phase::kEnded;
        return produced > 0 ? static_cast<int64_t>(produced)
                            : -kPathFileAccessError;
      }
      input.lastMemberEmpty = job.lastBlockEmpty;
      {
        std::lock_guard<std::mutex> guard(pool.mutex);
        job.state = JobState::kFree;
      }
      pool.nextToDeliver = (pool.nextToDeliver + 1) % pool.jobCount;
    }
  }
  return static_cast<int64_t>(produced);
}

// A single gzip member (not BGZF) decoded in pieces on worker threads: the
// reader cuts the member's deflate data into stretches of pieceStretch
// compressed bytes; the piece of each stretch begins at the first block found
// in it (findBlockStart) and runs on into the next stretch to the first block
// after it (decodePiece). The reader hands the pieces on in order, each only
// where it begins exactly where the piece before it ended; the text so checked
// is the member's text. Any doubt (a piece that begins elsewhere, data that is
// no valid deflate, input or room run out within a block, the final block)
// hands the rest of the member, from the last block end handed on, to the
// inflater (resumeInflater), which decodes it in turn and checks the trailer
// against the whole text, exactly as without pieces.
constexpr size_t kDefaultPieceStretch = size_t{1} << 20;
size_t pieceStretch = kDefaultPieceStretch;
// The text room of a piece: DNA's text is some 3.3 times its gzip -6 bytes,
// and a piece's first 700 KiB or so are wide symbols.
size_t pieceRoom() { return std::max(pieceStretch * 9 / 2, size_t{128} << 10); }
// How far a piece may read on into the next stretch, for the block it ends
// with (zlib's blocks of DNA take some 50 KiB).
size_t pieceTail() { return std::min(pieceStretch, size_t{256} << 10); }
// Jobs beyond the workers: one handed on while the workers decode the next.
constexpr size_t kPiecesBeyondWorkers = 2;
constexpr size_t kMostPieces = kMostDecodeThreads + kPiecesBeyondWorkers;
// Windows published for pieces to come: twice the jobs, so that a window is
// never written over before its piece has taken it.
constexpr size_t kPublished = 2 * kMostPieces;
constexpr uint64_t kNoPiece = UINT64_MAX;

enum class PieceState {
  kFree,
  kFilling,
  kWaitingForTail,
  kQueued,
  kDecoding,
  kDone
};

struct PieceJob {
  PieceState state = PieceState::kFree;
  uint64_t number = 0;      // the piece's place in the member, from 0
  StoragePointer input;     // its stretch, then the next one's first part
  size_t headSize = 0;      // bytes of its own stretch
  size_t inputSize = 0;     // bytes in `input`
  uint64_t fileOffset = 0;  // of input[0]
  // Begins at startBit with the reader's window (the member's first piece, or
  // the rest of a piece whose text ran out of room), else at a block found.
  bool known = false;
  bool continuation = false;
  uint64_t startBit = 0;
  StoragePointer room;
  PieceResult result;
  uint64_t foundBit = 0;  // where the piece began, in `input`
  bool begun = false;     // a beginning was found
  bool resolved = false;  // the wide symbols are bytes now, in place
  size_t delivered = 0;   // of the piece's text
};

struct PublishedWindow {
  uint64_t number = kNoPiece;  // the piece it is for
  bool valid = false;          // false: the piece before gave none
  size_t known = 0;
  std::array<unsigned char, kDeflateWindow> bytes{};
};

struct PiecePool {
  std::array<std::thread, kMostDecodeThreads> workers;
  std::array<DeflateWork*, kMostDecodeThreads> work{};
  int workerCount = 0;
  std::array<PieceJob, kMostPieces> jobs;
  size_t jobCount = 0;
  std::array<PublishedWindow, kPublished> published;
  // Guards the jobs' states, `published` and `stopping`.
  std::mutex mutex;
  std::condition_variable queued;     // workers wait for a job
  std::condition_variable decoded;    // the reader waits for its job
  std::condition_variable windowSet;  // a piece waits for its window
  bool stopping = false;

  // The reader's side.
  size_t nextToFill = 0;
  size_t nextToDeliver = 0;
  size_t waitingForTail = kMostPieces;  // the job whose tail comes next
  uint64_t nextNumber = 0;
  uint64_t streamOffset = 0;  // the file offset of the next stretch
  bool fileEnded = false;
  uint64_t expectedBit = 0;  // where the next piece must begin, in the file
  // The text handed on: its last window, CRC-32 and length.
  std::array<unsigned char, kDeflateWindow> recent{};
  size_t recentKnown = 0;
  uint32_t crc = 0;
  uint64_t length = 0;

  ~PiecePool() {
    for (DeflateWork* w : work) deleteDeflateWork(w);
  }
};

void stopPieces(PiecePool* pool) {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(pool->mutex);
    pool->stopping = true;
  }
  pool->queued.notify_all();
  pool->windowSet.notify_all();
  for (int i = 0; i < pool->workerCount; ++i) {
    pool->workers[static_cast<size_t>(i)].join();
  }
  deleteInStorage(pool);
}

// The last window of `window` (its last `known` bytes text) followed by a
// piece's text (`wide` bytes at `first`, `narrow` at `second`), into `out`;
// returns how many of its bytes are text.
size_t windowAfter(const unsigned char* window, size_t known,
                   const unsigned char* first, size_t wide,
                   const unsigned char* second, size_t narrow,
                   unsigned char* out) {
  size_t have = 0;
  auto keep = [&](const unsigned char* bytes, size_t count) {
    if (count == 0) return;
    if (count >= kDeflateWindow) {
      std::memcpy(out, bytes + count - kDeflateWindow, kDeflateWindow);
      have = kDeflateWindow;
      return;
    }
    const size_t stay = std::min(have, kDeflateWindow - count);
    std::memmove(out + kDeflateWindow - count - stay,
                 out + kDeflateWindow - stay, stay);
    std::memcpy(out + kDeflateWindow - count, bytes, count);
    have = stay + count;
  };
  if (out != window) std::memcpy(out, window, kDeflateWindow);
  have = known;
  keep(first, wide);
  keep(second, narrow);
  return have;
}

void decodeOnePiece(PiecePool& pool, DeflateWork& work, PieceJob& job) {
  const PieceRoom room{bytesOf(job.room), pieceRoom()};
  const unsigned char* input = bytesOf(job.input);
  const uint64_t stopBit = uint64_t{job.headSize} * 8;
  job.resolved = false;
  job.begun = false;
  if (job.known) {
    // The reader waits for this job, so its window stays as it is.
    job.result = decodePiece(work, input, job.inputSize, job.startBit, stopBit,
                             pool.recent.data(), pool.recentKnown, room);
    job.foundBit = job.startBit;
    job.begun = true;
    job.resolved = true;
  } else {
    uint64_t bit = findBlockStart(work, input, job.inputSize, 0, stopBit);
    while (bit < stopBit) {
      job.result = decodePiece(work, input, job.inputSize, bit, stopBit,
                               nullptr, 0, room);
      const PieceResult& r = job.result;
      // A beginning that only looked like a block's fails within a block or
      // two; the true one decodes on.
      if (r.blocks >= 2 ||
          (r.blocks == 1 && (r.stop == PieceStop::kStopBit ||
                             r.stop == PieceStop::kFinalBlock))) {
        job.foundBit = bit;
        job.begun = true;
        break;
      }
      bit = findBlockStart(work, input, job.inputSize, bit + 1, stopBit);
    }
  }
  if (job.continuation) return;

  unsigned char* text = bytesOf(job.room);
  const PieceResult& r = job.result;
  const size_t after = static_cast<size_t>((job.number + 1) % kPublished);
  PublishedWindow& next = pool.published[after];
  auto publish = [&](bool valid) {
    std::lock_guard<std::mutex> guard(pool.mutex);
    next.valid = valid;
    next.number = job.number + 1;
    pool.windowSet.notify_all();
  };
  // The window after this piece, for the next one, where this piece reaches
  // the next stretch's block: at once where its bytes alone fill it.
  const bool reaches = job.begun && r.stop == PieceStop::kStopBit;
  bool published = false;
  if (reaches && r.narrowCount >= kDeflateWindow) {
    std::memcpy(next.bytes.data(),
                text + r.narrowAt + r.narrowCount - kDeflateWindow,
                kDeflateWindow);
    next.known = kDeflateWindow;
    publish(true);
    published = true;
  }
  PublishedWindow* window = nullptr;
  if (!job.known) {
    // The window before this piece, from the piece before.
    PublishedWindow& mine = pool.published[job.number % kPublished];
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.windowSet.wait(
        lock, [&] { return pool.stopping || mine.number == job.number; });
    if (pool.stopping) return;
    window = &mine;
  }
  if (window != nullptr && window->valid && job.begun) {
    job.resolved =
        resolveMarkers(reinterpret_cast<const uint16_t*>(text), r.wideCount,
                       window->bytes.data(), window->known, text);
  }
  if (published) return;
  const bool valid = reaches && job.resolved &&
                     (job.known || window->valid ||
                      r.wideCount + r.narrowCount >= kDeflateWindow);
  if (valid) {
    const bool fromReader = job.known;
    next.known = windowAfter(
        fromReader ? pool.recent.data() : window->bytes.data(),
        fromReader ? pool.recentKnown : window->known, text, r.wideCount,
        text + r.narrowAt, r.narrowCount, next.bytes.data());
  }
  publish(valid);
}

void runPieceWorker(PiecePool* pool, DeflateWork* work) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    PieceJob* job = nullptr;
    pool->queued.wait(lock, [pool, &job] {
      if (pool->stopping) return true;
      for (size_t j = 0; j < pool->jobCount; ++j) {
        PieceJob& candidate = pool->jobs[j];
        if (candidate.state == PieceState::kQueued &&
            (job == nullptr || candidate.number < job->number)) {
          job = &candidate;
        }
      }
      return job != nullptr;
    });
    if (pool->stopping) return;
    job->state = PieceState::kDecoding;
    lock.unlock();
    decodeOnePiece(*pool, *work, *job);
    lock.lock();
    job->state = PieceState::kDone;
    pool->decoded.notify_all();
  }
}

// Starts the piece workers for the member whose deflate data begins at the
// unread bytes, with all their memory taken first; null when no thread can be
// had.
PiecesPointer startPieces(GzipInput& input, int threads) {
  threads = std::min(threads, kMostDecodeThreads);
  PiecesPointer pool(newInStorage<PiecePool>(kReadBufferPlace));
  pool->jobCount = static_cast<size_t>(threads) + kPiecesBeyondWorkers;
  for (size_t j = 0; j < pool->jobCount; ++j) {
    PieceJob& job = pool->jobs[j];
    job.input.reset(obtainStorage(
        pieceStretch + pieceTail() + kDeflateInputPadding, kReadBufferPlace));
    job.room.reset(obtainStorage(pieceRoom(), kReadBufferPlace));
  }
  for (size_t i = 0; i < static_cast<size_t>(threads); ++i) {
    pool->work[i] = newDeflateWork();
  }
  pool->streamOffset = input.fileRead - (input.end - input.begin);
  pool->expectedBit = pool->streamOffset * 8;
  try {
    for (size_t i = 0; i < static_cast<size_t>(threads); ++i) {
      pool->workers[i] = std::thread(runPieceWorker, pool.get(), pool->work[i]);
      ++pool->workerCount;
    }
  } catch (const std::system_error&) {
    return nullptr;
  }
  return pool;
}

// Every change of a job's state is made under the pool's lock: the workers
// look at every job's.
void setPieceState(PiecePool& pool, PieceJob& job, PieceState state) {
  std::lock_guard<std::mutex> guard(pool.mutex);
  job.state = state;
}

void queuePiece(PiecePool& pool, PieceJob& job) {
  setPieceState(pool, job, PieceState::kQueued);
  pool.queued.notify_all();
}

// Reads the next stretch into the free jobs, queueing each job once the next
// stretch has given it its tail. Returns 0 or minus the failure number of a
// failing read (what was read stays, and the next call goes on).
int64_t fillPieces(GzipInput& input, PiecePool& pool) {
  while (!pool.fileEnded) {
    PieceJob& job = pool.jobs[pool.nextToFill];
    {
      std::lock_guard<std::mutex> guard(pool.mutex);
      if (job.state != PieceState::kFree && job.state != PieceState::kFilling) {
        return 0;
      }
    }
    if (job.state == PieceState::kFree) {
      setPieceState(pool, job, PieceState::kFilling);
      job.number = pool.nextNumber++;
      job.fileOffset = pool.streamOffset;
      job.headSize = 0;
      job.known = job.number == 0;
      job.continuation = false;
      job.startBit = 0;
      job.delivered = 0;
    }
    unsigned char* head = bytesOf(job.input);
    // What the input buffer still holds first, then the file.
    const size_t buffered =
        std::min(pieceStretch - job.headSize, input.end - input.begin);
    std::memcpy(head + job.headSize, input.bytes() + input.begin, buffered);
    input.begin += buffered;
    job.headSize += buffered;
    while (job.headSize < pieceStretch && !input.fileEnded) {
      const int64_t got =
          input.read(input.context, input.buffer.get(), input.capacity);
      if (got < 0) return got;
      if (got == 0) {
        input.fileEnded = true;
        break;
      }
      input.begin = 0;
      input.end = static_cast<size_t>(got);
      input.fileRead += static_cast<uint64_t>(got);
      const size_t take = std::min(pieceStretch - job.headSize, input.end);
      std::memcpy(head + job.headSize, input.bytes(), take);
      input.begin = take;
      job.headSize += take;
    }
    pool.streamOffset += job.headSize;
    job.inputSize = job.headSize;
    const bool ended = input.fileEnded && input.begin == input.end;
    if (pool.waitingForTail < pool.jobCount) {
      PieceJob& before = pool.jobs[pool.waitingForTail];
      const size_t tail = std::min(job.headSize, pieceTail());
      std::memcpy(bytesOf(before.input) + before.headSize, head, tail);
      before.inputSize = before.headSize + tail;
      pool.waitingForTail = pool.jobCount;
      queuePiece(pool, before);
    }
    pool.nextToFill = (pool.nextToFill + 1) % pool.jobCount;
    if (ended) {
      pool.fileEnded = true;
      if (job.headSize > 0) {
        queuePiece(pool, job);
      } else {
        setPieceState(pool, job, PieceState::kFree);
        --pool.nextNumber;
        pool.nextToFill = (pool.nextToFill + pool.jobCount - 1) % pool.jobCount;
      }
    } else {
      setPieceState(pool, job, PieceState::kWaitingForTail);
      pool.waitingForTail = static_cast<size_t>(&job - pool.jobs.data());
    }
  }
  return 0;
}

// Ends the pieces: the compressed bytes from `bit` of the file on go back to
// the input buffer, and the inflater goes on from there with the text handed
// on so far. False where the inflater cannot (the member is then damaged).
bool handOverToInflater(GzipInput& input, uint64_t bit) {
  PiecePool& pool = *input.pieces;
  {
    std::lock_guard<std::mutex> guard(pool.mutex);
    pool.stopping = true;
  }
  pool.queued.notify_all();
  pool.windowSet.notify_all();
  for (int i = 0; i < pool.workerCount; ++i) {
    pool.workers[static_cast<size_t>(i)].join();
  }
  pool.workerCount = 0;
  // Every stretch still held, in the file's order, from the one at `bit`.
  const uint64_t from = bit / 8;
  size_t gathered = 0;
  std::array<PieceJob*, kMostPieces> held{};
  size_t heldCount = 0;
  for (size_t j = 0; j < pool.jobCount; ++j) {
    PieceJob& job = pool.jobs[j];
    if (job.state != PieceState::kFree && job.headSize > 0)
      held[heldCount++] = &job;
  }
  std::sort(held.begin(), held.begin() + heldCount,
            [](const PieceJob* a, const PieceJob* b) {
              return a->number < b->number;
            });
  // The unread bytes of the input buffer come after every stretch, in a
  // buffer that holds them all.
  const size_t unread = input.end - input.begin;
  size_t total = unread;
  for (size_t h = 0; h < heldCount; ++h) total += held[h]->headSize;
  const size_t capacity = std::max(input.capacity, total);
  StoragePointer rest(obtainStorage(capacity, kReadBufferPlace));
  unsigned char* to = bytesOf(rest);
  for (size_t h = 0; h < heldCount; ++h) {
    const PieceJob& job = *held[h];
    const uint64_t end = job.fileOffset + job.headSize;
    if (end <= from) continue;
    const uint64_t start = std::max(from, job.fileOffset);
    const auto count = static_cast<size_t>(end - start);
    std::memcpy(to + gathered, bytesOf(job.input) + (start - job.fileOffset),
                count);
    gathered += count;
  }
  std::memcpy(to + gathered, input.bytes() + input.begin, unread);
  gathered += unread;
  input.buffer = std::move(rest);
  input.capacity = capacity;
  input.begin = 0;
  input.end = gathered;
  const int bitsTaken = static_cast<int>(bit & 7);
  const size_t window = pool.recentKnown;
  const bool resumed =
      (gathered > 0 || bitsTaken == 0) &&
      resumeInflater(*input.inflater,
                     pool.recent.data() + kDeflateWindow - window, window,
                     pool.crc, pool.length, gathered > 0 ? input.bytes()[0] : 0,
                     bitsTaken);
  if (resumed && bitsTaken > 0) input.begin = 1;
  input.memberText = pool.length;
  input.pieces.reset();
  input.handOverFailed = !resumed;
  return resumed;
}

// Hands on the member's text from the pieces, up to `size` bytes at `output`,
// keeping the jobs filled. Returns the count; 0 once the pieces have ended and
// the inflater goes on; minus a failure number for a failing read (the text
// before it is returned first).
int64_t readPieces(GzipInput& input, unsigned char* output, size_t size) {
  PiecePool& pool = *input.pieces;
  size_t produced = 0;
  auto handOn = [&](const unsigned char* text, size_t count) {
    std::memcpy(output + produced, text, count);
    input.textInPieces += count;
    pool.crc = textCrc(pool.crc, text, count);
    pool.length += count;
    pool.recentKnown = windowAfter(pool.recent.data(), pool.recentKnown, text,
                                   count, nullptr, 0, pool.recent.data());
    produced += count;
  };
  while (produced < size) {
    const int64_t failure = fillPieces(input, pool);
    if (failure < 0) {
      if (produced == 0) return failure;
      input.heldFailure = failure;
      return static_cast<int64_t>(produced);
    }
    PieceJob& job = pool.jobs[pool.nextToDeliver];
    {
      std::unique_lock<std::mutex> lock(pool.mutex);
      if (job.state == PieceState::kFree) {
        // The file ended at a stretch's end: the rest is the inflater's.
        lock.unlock();
        if (!handOverToInflater(input, pool.expectedBit))
          return -kPathFileAccessError;
        return static_cast<int64_t>(produced);
      }
      pool.decoded.wait(lock,
                        [&job] { return job.state == PieceState::kDone; });
    }
    const PieceResult& r = job.result;
    unsigned char* text = bytesOf(job.room);
    if (job.delivered == 0 && !job.continuation) {
      const uint64_t begin = job.fileOffset * 8 + job.foundBit;
      bool fits = job.begun && begin == pool.expectedBit;
      if (fits && !job.resolved) {
        fits =
            resolveMarkers(reinterpret_cast<const uint16_t*>(text), r.wideCount,
                           pool.recent.data(), pool.recentKnown, text);
        job.resolved = fits;
      }
      if (!fits) {
        if (!handOverToInflater(input, pool.expectedBit))
          return -kPathFileAccessError;
        return static_cast<int64_t>(produced);
      }
    }
    const size_t total = r.wideCount + r.narrowCount;
    while (job.delivered < total && produced < size) {
      const bool inWide = job.delivered < r.wideCount;
      const unsigned char* from =
          inWide ? text + job.delivered
                 : text + r.narrowAt + (job.delivered - r.wideCount);
      const size_t left =
          inWide ? r.wideCount - job.delivered : total - job.delivered;
      const size_t count = std::min(size - produced, left);
      handOn(from, count);
      job.delivered += count;
    }
    if (job.delivered < total) break;
    const uint64_t end = job.fileOffset * 8 + r.endBit;
    if (r.stop == PieceStop::kStopBit) {
      pool.expectedBit = end;
      std::lock_guard<std::mutex> guard(pool.mutex);
      job.state = PieceState::kFree;
      pool.nextToDeliver = (pool.nextToDeliver + 1) % pool.jobCount;
      continue;
    }
    if (r.stop == PieceStop::kOutOfRoom && r.blocks > 0) {
      // The rest of the piece, with the window now known.
      job.known = true;
      job.continuation = true;
      job.startBit = r.endBit;
      job.delivered = 0;
      queuePiece(pool, job);
      continue;
    }
    if (!handOverToInflater(input, end)) return -kPathFileAccessError;
    return static_cast<int64_t>(produced);
  }
  return static_cast<int64_t>(produced);
}

// Starts the first member, whose header is at the unread bytes, in pieces:
// the inflater reads the header (so that a damaged one is found as before),
// then the workers take the deflate data. False, with nothing taken, where
// the header does not read whole or no thread can be had.
bool startMemberInPieces(GzipInput& input) {
  const size_t headerLength =
      wholeHeaderLength(input.bytes() + input.begin, input.end - input.begin);
  if (headerLength == 0) return false;
  unsigned char none = 0;
  const InflateStep step = inflateSome(
      *input.inflater, input.bytes() + input.begin, headerLength, &none, 0);
  if (step.state != InflateState::kGoingOn || step.consumed != headerLength ||
      step.produced != 0) {
    restartInflater(*input.inflater);
    return false;
  }
  input.begin += headerLength;
  input.pieces = startPieces(input, input.pieceThreads);
  input.memberText = 0;
  input.phase = Phase::kInMember;
  if (input.pieces == nullptr) {
    // Without threads the inflater goes on from the deflate data.
    input.handOverFailed =
        !resumeInflater(*input.inflater, nullptr, 0, 0, 0, 0, 0);
  }
  return true;
}
}  // namespace

void setGzipPieceStretch(size_t bytes) {
  pieceStretch = bytes > 0 ? bytes : kDefaultPieceStretch;
}

uint64_t gzipTextInPieces(const GzipInput& input) { return input.textInPieces; }

bool startsWithGzipSignature(const char* bytes, size_t size) {
  return size >= 3 && std::memcmp(bytes, kGzipSignature, 3) == 0;
}

GzipInput* openGzipInput(CompressedRead read, void* context, const char* first,
                         size_t firstSize, int decodeThreads,
                         int pieceThreads) {
  // Owned here until it is complete: storage that cannot be had ends the
  // program, and a test's end of the program unwinds through here.
  InStoragePointer<GzipInput> input(newInStorage<GzipInput>(kReadBufferPlace));
  input->read = read;
  input->context = context;
  input->decodeThreads = decodeThreads;
  input->pieceThreads = pieceThreads;
  input->capacity = std::max(kInputCapacity, firstSize);
  input->buffer.reset(obtainStorage(input->capacity, kReadBufferPlace));
  input->inflater.reset(newInflater());
  std::memcpy(input->bytes(), first, firstSize);
  input->end = firstSize;
  input->fileRead = firstSize;
  return input.release();
}

int64_t readGzipInput(GzipInput& input, char* buffer, size_t size) {
  if (input.phase == Phase::kDamaged) {
    input.phase = Phase::kEnded;
    return -kPathFileAccessError;
  }
  if (input.phase == Phase::kEnded) return 0;
  if (input.heldFailure < 0) {
    const int64_t failure = input.heldFailure;
    input.heldFailure = 0;
    return failure;
  }

  auto* output = reinterpret_cast<unsigned char*>(buffer);
  size_t produced = 0;
  // A failing read hands on the text decoded before it, and its failure with
  // the next call; the read is tried again by the call after that.
  auto failed = [&input, &produced](int64_t failure) {
    if (produced == 0) return failure;
    input.heldFailure = failure;
    return static_cast<int64_t>(produced);
  };
  bool damaged = false;
  while (produced < size && !damaged) {
    if (input.handOverFailed) {
      damaged = true;
      break;
    }
    if (input.pieces != nullptr) {
      const int64_t got = readPieces(input, output + produced, size - produced);
      if (input.handOverFailed) {
        damaged = true;
        break;
      }
      if (got < 0) return failed(got);
      produced += static_cast<size_t>(got);
      if (input.heldFailure < 0) return static_cast<int64_t>(produced);
      continue;
    }
    if (input.phase == Phase::kBetweenMembers && input.pool != nullptr &&
        bgzfJobsLeft(*input.pool)) {
      const int64_t got =
          readBgzfInParallel(input, output + produced, size - produced);
      if (got < 0) {
        if (input.phase == Phase::kBetweenMembers) return failed(got);
        // Damage: the text of this call before it first.
        if (produced > 0) {
          input.phase = Phase::kDamaged;
          return static_cast<int64_t>(produced);
        }
        return got;
      }
      produced += static_cast<size_t>(got);
      if (input.phase != Phase::kBetweenMembers) {
        // Damage met after some text of this call.
        return static_cast<int64_t>(produced);
      }
      if (input.heldFailure < 0) return static_cast<int64_t>(produced);
      continue;
    }
    if (input.phase == Phase::kBetweenMembers) {
      int64_t failure = fillInput(input, sizeof kGzipSignature);
      if (failure < 0) return failed(failure);
      const size_t available = input.end - input.begin;
      if (available == 0) {
        // The file ends after a whole member; BGZF also asks for its
        // end-of-file block, an empty member, last.
        if (input.bgzf && !input.lastMemberEmpty) {
          damaged = true;
          break;
        }
        input.phase = Phase::kEnded;
        return static_cast<int64_t>(produced);
      }
      if (!startsWithGzipSignature(
              reinterpret_cast<const char*>(input.bytes() + input.begin),
              available)) {
        damaged = true;
        break;
      }
      failure = bufferWholeHeader(input);
      if (failure < 0) return failed(failure);
      // The top three bits of the header flags are reserved (zero); not every
      // inflater checks them.
      constexpr unsigned char kReservedFlags = 0xe0;
      if (input.end - input.begin > 3 &&
          (input.bytes()[input.begin + 3] & kReservedFlags) != 0) {
        damaged = true;
        break;
      }
      if (input.firstMember) {
        input.bgzf = headerMarksBgzf(input);
        input.firstMember = false;
        if (input.bgzf && input.decodeThreads > 0) {
          input.pool = startPool(input.decodeThreads);
        } else if (!input.bgzf && input.pieceThreads > 0 && inflaterResumes() &&
                   startMemberInPieces(input)) {
          continue;
        }
      } else {
        restartInflater(*input.inflater);
      }
      input.memberText = 0;
      input.phase = Phase::kInMember;
    }

    if (input.begin == input.end) {
      const int64_t failure = fillInput(input, 1);
      if (failure < 0) return failed(failure);
    }
    // At the file's end the inflater is still called without input: it may
    // hold text decoded before.
    const InflateStep step = inflateSome(
        *input.inflater, input.bytes() + input.begin, input.end - input.begin,
        output + produced, size - produced);
    input.begin += step.consumed;
    produced += step.produced;
    input.memberText += step.produced;
    if (step.state == InflateState::kDamaged ||
        (step.state == InflateState::kGoingOn && step.consumed == 0 &&
         step.produced == 0)) {
      // No progress: the file is cut short inside the member (or, with bytes
      // left, the inflater is stuck, which would otherwise loop for ever).
      damaged = true;
    } else if (step.state == InflateState::kMemberEnd) {
      input.lastMemberEmpty = input.memberText == 0;
      input.phase = Phase::kBetweenMembers;
    }
  }
  if (damaged) {
    input.damageFound = true;
    input.damageOffset = input.fileRead - (input.end - input.begin);
    if (produced > 0) {
      input.phase = Phase::kDamaged;
      return static_cast<int64_t>(produced);
    }
    input.phase = Phase::kEnded;
    return -kPathFileAccessError;
  }
  return static_cast<int64_t>(produced);
}

bool isBgzf(const GzipInput& input) { return input.bgzf; }

bool gzipDamageOffset(const GzipInput& input, uint64_t& offset) {
  if (!input.damageFound) return false;
  offset = input.damageOffset;
  return true;
}

void closeGzipInput(GzipInput* input) {
  // The pool (stopped first), the inflater and the buffer go with it.
  deleteInStorage(input);
}

}  // namespace torvapex
