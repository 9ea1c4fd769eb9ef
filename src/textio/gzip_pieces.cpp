// A single gzip member (not BGZF) decoded in pieces on worker threads: the
// reader cuts the member's deflate data into stretches of pieceStretch
// compressed bytes; the piece of each stretch begins at the first block found
// in it (findBlockStart) and runs on into the next stretch to the first block
// after it (decodePiece, with the worker's inflater for the plain bytes:
// decodeBytes). The reader hands the pieces on in order, each only
// where it begins exactly where the piece before it ended; the text so checked
// is the member's text. Any doubt (a piece that begins elsewhere, data that is
// no valid deflate, input or room run out within a block, the final block)
// hands the rest of the member, from the last block end handed on, to the
// inflater (resumeInflater), which decodes it in turn and checks the trailer
// against the whole text, exactly as without pieces. The pieces are decoded
// on threads of the reader's own, on runs posted to threads that the caller
// lends (DecodeHelpers), or both; each takes the queued piece that comes
// first. docs/compressed-input.md gives the invariants.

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
#include "textio/gzip_input_state.h"
#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {
namespace gzip_internal {
namespace {

// The stretch's default size (setGzipPieceStretch).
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

}  // namespace

// What a worker decodes with: its decoding tables, and its inflater for the
// plain bytes of a piece (decodeBytes).
struct PieceWorker {
  DeflateWork* work = nullptr;
  Inflater* inflater = nullptr;
};

struct PiecePool {
  std::array<std::thread, kMostDecodeThreads> workers;
  // The decoders: work[i] for the reader's own thread i, those after them for
  // the runs on lent threads (one run a decoder, marked in `lentInUse`).
  std::array<PieceWorker, kMostDecodeThreads> work{};
  int workerCount = 0;
  int ownCount = 0;
  DecodeHelpers helpers;
  int helperRuns = 0;
  int runsPosted = 0;  // posted and not yet returned
  std::array<bool, kMostDecodeThreads> lentInUse{};
  std::condition_variable runsEnded;  // runsPosted fell to 0
  std::array<PieceJob, kMostPieces> jobs;
  size_t jobCount = 0;
  std::array<PublishedWindow, kPublished> published;
  // Guards the jobs' states, `published`, `stopping` and the lent runs.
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
    for (PieceWorker& w : work) {
      deleteDeflateWork(w.work);
      deleteInflater(w.inflater);
    }
  }
};

namespace {

// Stops every decoder: joins the reader's own threads and waits for the runs
// on lent threads to return (a run posted but not yet begun returns at once).
void stopDecoders(PiecePool& pool) {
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
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.runsEnded.wait(lock, [&pool] { return pool.runsPosted == 0; });
}

}  // namespace

void stopPieces(PiecePool* pool) {
  if (pool == nullptr) return;
  stopDecoders(*pool);
  deleteInStorage(pool);
}

namespace {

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

// A piece's plain bytes by the inflater, which decodes them faster than
// decodePiece, but stops only where its input ends: it is given the input up
// to each place after the stop bit where a block with dynamic codes could
// begin (findBlockStart), and the first place where it stands between two
// blocks, exactly there, ends the piece. No such place, the output full, or
// data it cannot decode: the blocks are left to decodePiece, which finds
// where they end as it does without the inflater.
bool decodeBytes(void* context, const PieceBytesTask& task, uint64_t& endBit,
                 size_t& count) {
  PieceWorker& worker = *static_cast<PieceWorker*>(context);
  const uint64_t limit = uint64_t{task.size} * 8;
  const int bitsTaken = static_cast<int>(task.bit & 7);
  if (!startBlocks(*worker.inflater, task.text - task.known, task.known,
                   task.input[task.bit / 8], bitsTaken)) {
    return false;
  }
  size_t given = static_cast<size_t>(task.bit / 8) + (bitsTaken > 0 ? 1 : 0);
  count = 0;
  uint64_t place = std::max(task.stopBit, task.bit + 1);
  for (;;) {
    place = findBlockStart(*worker.work, task.input, task.size, place, limit);
    if (place >= limit) return false;
    const auto through = static_cast<size_t>((place + 7) / 8);
    const BlocksStep step =
        inflateBlocks(*worker.inflater, task.input + given, through - given,
                      task.text + count, task.room - count);
    count += step.produced;
    if (step.failed || step.consumed != through - given) return false;
    given = through;
    if (step.betweenBlocks && uint64_t{through} * 8 - step.heldBits == place) {
      endBit = place;
      return true;
    }
    ++place;
  }
}

void decodeOnePiece(PiecePool& pool, PieceWorker& worker, PieceJob& job) {
  DeflateWork& work = *worker.work;
  const PieceRoom room{bytesOf(job.room), pieceRoom()};
  const unsigned char* input = bytesOf(job.input);
  const uint64_t stopBit = uint64_t{job.headSize} * 8;
  const PieceBytes bytes{decodeBytes, &worker};
  job.resolved = false;
  job.begun = false;
  if (job.known) {
    // The reader waits for this job, so its window stays as it is.
    job.result =
        decodePiece(work, input, job.inputSize, job.startBit, stopBit,
                    pool.recent.data(), pool.recentKnown, room, &bytes);
    job.foundBit = job.startBit;
    job.begun = true;
    job.resolved = true;
  } else {
    uint64_t bit = findBlockStart(work, input, job.inputSize, 0, stopBit);
    while (bit < stopBit) {
      job.result = decodePiece(work, input, job.inputSize, bit, stopBit,
                               nullptr, 0, room, &bytes);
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

// The queued job that comes first in the member, or null. Under the lock.
PieceJob* firstQueued(PiecePool& pool) {
  PieceJob* job = nullptr;
  for (size_t j = 0; j < pool.jobCount; ++j) {
    PieceJob& candidate = pool.jobs[j];
    if (candidate.state == PieceState::kQueued &&
        (job == nullptr || candidate.number < job->number)) {
      job = &candidate;
    }
  }
  return job;
}

// Decodes `job`, taken under `lock`, and marks it done. A piece waits only for
// the window of one that comes before it, which is taken first and so is
// being decoded: the decoders never wait on each other in a circle.
void decodeTaken(PiecePool& pool, PieceWorker& worker, PieceJob& job,
                 std::unique_lock<std::mutex>& lock) {
  job.state = PieceState::kDecoding;
  lock.unlock();
  decodeOnePiece(pool, worker, job);
  lock.lock();
  job.state = PieceState::kDone;
  pool.decoded.notify_all();
}

void runPieceWorker(PiecePool* pool, PieceWorker* worker) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  for (;;) {
    PieceJob* job = nullptr;
    pool->queued.wait(lock, [pool, &job] {
      if (pool->stopping) return true;
      job = firstQueued(*pool);
      return job != nullptr;
    });
    if (pool->stopping) return;
    decodeTaken(*pool, *worker, *job, lock);
  }
}

// A run on a lent thread: the queued pieces, one after another, until none is
// left. The pool outlives it (stopDecoders waits for every run).
void runLentDecoder(void* state) {
  PiecePool& pool = *static_cast<PiecePool*>(state);
  std::unique_lock<std::mutex> lock(pool.mutex);
  size_t decoder = static_cast<size_t>(pool.ownCount);
  while (pool.lentInUse[decoder]) ++decoder;
  pool.lentInUse[decoder] = true;
  for (PieceJob* job = firstQueued(pool); job != nullptr && !pool.stopping;
       job = firstQueued(pool)) {
    decodeTaken(pool, pool.work[decoder], *job, lock);
  }
  pool.lentInUse[decoder] = false;
  --pool.runsPosted;
  pool.runsEnded.notify_all();
}

// Every change of a job's state is made under the pool's lock: the workers
// look at every job's.
void setPieceState(PiecePool& pool, PieceJob& job, PieceState state) {
  std::lock_guard<std::mutex> guard(pool.mutex);
  job.state = state;
}

// Queues `job` for the decoders: wakes the reader's own threads, and posts a
// run to a lent thread where fewer than helperRuns are posted (a run takes
// every queued job before it returns, so none is left without one).
void queuePiece(PiecePool& pool, PieceJob& job) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(pool.mutex);
    job.state = PieceState::kQueued;
    if (pool.runsPosted < pool.helperRuns) {
      ++pool.runsPosted;
      post = true;
    }
  }
  pool.queued.notify_all();
  if (post) pool.helpers.post(pool.helpers.context, runLentDecoder, &pool);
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
    // Then the file, straight into the stretch (the input buffer is empty).
    while (job.headSize < pieceStretch && !input.fileEnded) {
      const int64_t got = input.read(
          input.context, reinterpret_cast<char*>(head) + job.headSize,
          pieceStretch - job.headSize);
      if (got < 0) return got;
      if (got == 0) {
        input.fileEnded = true;
        break;
      }
      input.fileRead += static_cast<uint64_t>(got);
      job.headSize += static_cast<size_t>(got);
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
  stopDecoders(pool);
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

}  // namespace

PiecesPointer startPieces(GzipInput& input, int threads,
                          const DecodeHelpers* helpers, int helperRuns) {
  threads = std::clamp(threads, 0, kMostDecodeThreads);
  helperRuns = std::clamp(helperRuns, 0, kMostDecodeThreads - threads);
  const int decoders = threads + helperRuns;
  if (decoders == 0) return nullptr;
  PiecesPointer pool(newInStorage<PiecePool>(kReadBufferPlace));
  pool->ownCount = threads;
  if (helperRuns > 0) pool->helpers = *helpers;
  pool->helperRuns = helperRuns;
  pool->jobCount = static_cast<size_t>(decoders) + kPiecesBeyondWorkers;
  for (size_t j = 0; j < pool->jobCount; ++j) {
    PieceJob& job = pool->jobs[j];
    job.input.reset(obtainStorage(
        pieceStretch + pieceTail() + kDeflateInputPadding, kReadBufferPlace));
    job.room.reset(obtainStorage(pieceRoom(), kReadBufferPlace));
  }
  for (size_t i = 0; i < static_cast<size_t>(decoders); ++i) {
    pool->work[i].work = newDeflateWork();
    pool->work[i].inflater = newInflater();
  }
  pool->streamOffset = input.fileRead - (input.end - input.begin);
  pool->expectedBit = pool->streamOffset * 8;
  try {
    for (size_t i = 0; i < static_cast<size_t>(threads); ++i) {
      pool->workers[i] =
          std::thread(runPieceWorker, pool.get(), &pool->work[i]);
      ++pool->workerCount;
    }
  } catch (const std::system_error&) {
    return nullptr;
  }
  return pool;
}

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

void setPieceStretch(size_t bytes) {
  pieceStretch = bytes > 0 ? bytes : kDefaultPieceStretch;
}

}  // namespace gzip_internal
}  // namespace torvapex
