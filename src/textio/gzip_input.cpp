#include "textio/gzip_input.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "textio/failure.h"
#include "textio/gzip_input_state.h"
#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {
namespace gzip_internal {

// The fixed part of a gzip header, up to and with the extra field's length.
constexpr size_t kFixedHeaderWithExtraLength = 12;
constexpr unsigned char kExtraFieldFlag = 4;

// BGZF decoded on worker threads: whole blocks, a few to a job, in a ring of
// jobs that the workers decode in turn and the reader hands on in order.
constexpr size_t kBlocksPerJob = 4;
constexpr size_t kMostBgzfBlock = 65536;  // compressed bytes, and text bytes
constexpr size_t kJobsPerWorker = 2;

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
  input.pieces =
      startPieces(input, input.pieceThreads, input.helpers, input.helperRuns);
  input.memberText = 0;
  input.phase = Phase::kInMember;
  if (input.pieces == nullptr) {
    // Without threads the inflater goes on from the deflate data.
    input.handOverFailed =
        !resumeInflater(*input.inflater, nullptr, 0, 0, 0, 0, 0);
  }
  return true;
}
}  // namespace gzip_internal

using gzip_internal::bgzfJobsLeft;
using gzip_internal::bufferWholeHeader;
using gzip_internal::fillInput;
using gzip_internal::headerMarksBgzf;
using gzip_internal::kInputCapacity;
using gzip_internal::Phase;
using gzip_internal::readBgzfInParallel;
using gzip_internal::readPieces;
using gzip_internal::startMemberInPieces;
using gzip_internal::startPool;

void setGzipPieceStretch(size_t bytes) {
  gzip_internal::setPieceStretch(bytes);
}

uint64_t gzipTextInPieces(const GzipInput& input) { return input.textInPieces; }

bool startsWithGzipSignature(const char* bytes, size_t size) {
  return size >= 3 && std::memcmp(bytes, kGzipSignature, 3) == 0;
}

GzipInput* openGzipInput(CompressedRead read, void* context, const char* first,
                         size_t firstSize, int decodeThreads, int pieceThreads,
                         const DecodeHelpers* helpers, int helperRuns) {
  // Owned here until it is complete: storage that cannot be had ends the
  // program, and a test's end of the program unwinds through here.
  InStoragePointer<GzipInput> input(newInStorage<GzipInput>(kReadBufferPlace));
  input->read = read;
  input->context = context;
  input->decodeThreads = decodeThreads;
  input->pieceThreads = pieceThreads;
  if (helpers != nullptr && helpers->post != nullptr && helperRuns > 0) {
    input->helpers = helpers;
    input->helperRuns = helperRuns;
  }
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
        } else if (!input.bgzf && input.pieceThreads + input.helperRuns > 0 &&
                   inflaterResumes() && startMemberInPieces(input)) {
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
