#include "textio/block_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "textio/failure.h"
#include "textio/gzip_input.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

// Two slots are held by the reader (the block in use and the one before it,
// whose unfinished end is being copied); the others are filled ahead. Four
// filled ahead rather than two: a reader that gathers a long line takes blocks
// in bursts and then works on the line; measured on a genome with one line of
// up to 5.4 MB per record, 1 MiB blocks, that took about 10 % off the run
// (8 slots gave no more; 80-column lines run the same with 4 to 8).
constexpr int kSlotCount = 6;
// Threads that decode BGZF blocks beside the reader thread: two bring BGZF
// input to the speed of plain text (a third gains nothing, measured).
constexpr int kBgzfDecodeThreads = 2;
// Decoders of a gzip member of one stream in pieces, on threads of the
// source's own or lent (ownPieceThreads): the first fifth of each piece by the
// decoder of its own (below ISA-L's speed), the rest by ISA-L; the reader
// thread hands their text on.
constexpr unsigned kMostPieceThreads = 4;

int pieceThreads() {
  const auto cores = static_cast<unsigned>(usableProcessors());
  return static_cast<int>(
      std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMostPieceThreads));
}

// Of the piece decoders, those that run on the source's own threads: as many
// as the processors hold beside the lender's busy threads, the program's
// thread and the reader thread; the rest run on the lender's threads, where
// they take turns with its work instead of competing with it. Measured with
// the pair screen's 14 threads on 15 processors and four decoding threads of
// the reader's own: the screen's threads spent 2.0 s in all waiting for a
// processor while 1.5 processors on average stood idle, and the gzip -6 copy
// of the benchmark genome took 1.38 times the plain file's time; with the
// decoders on the screen's threads, 1.26.
int ownPieceThreads(int decoders, const DecodeHelpers* helpers) {
  if (helpers == nullptr) return decoders;
  const int spare = usableProcessors() - 2 - std::max(helpers->threads, 1);
  return std::clamp(spare, 0, decoders);
}

// A produced result: a slot that holds `result` bytes, or (slot -1) a 0 or a
// failure.
struct Item {
  int slot = -1;
  int64_t result = 0;
};

int64_t readPlainFile(void* state, char* buffer, size_t size);

int64_t readGzipText(void* state, char* buffer, size_t size) {
  return readGzipInput(*static_cast<GzipInput*>(state), buffer, size);
}

void destroyGzipText(void* state) {
  closeGzipInput(static_cast<GzipInput*>(state));
}

}  // namespace

struct BlockSource {
  PlatformHandle handle = -1;
  size_t blockSize = 0;
  size_t slotBytes = 0;  // headroom + block + slack, page multiples
  char* memory = nullptr;
  BlockProducer producer;

  // The ring. In threaded mode every field below is guarded by `mutex`.
  std::mutex mutex;
  std::condition_variable itemReady;  // the reader waits for an item
  std::condition_variable wanted;     // the producer waits for room or resume
  std::array<bool, kSlotCount> slotFree{};
  // Produced items in order: at most one per slot, plus one 0 or failure.
  std::array<Item, kSlotCount + 1> queue{};
  int queueHead = 0;
  int queueCount = 0;
  // After a 0 or a failure the producer waits until the reader asks again.
  bool paused = false;
  bool stopping = false;
  // The reader's blocks: the one returned last, and the one before it.
  int current = -1;
  int previous = -1;

  bool threaded = false;
  std::thread thread;
  const DecodeHelpers* helpers = nullptr;

  // Bytes read from the file itself; written by whichever thread reads it.
  std::atomic<uint64_t> fileBytes{0};
  // Bytes of a plain file handed on by nextBlock so far.
  uint64_t handedOn = 0;
  bool endIsFinal = false;

  // The producer is chosen from the file's first bytes, read on the program's
  // thread into slot 0 before the reader thread starts: until then
  // `firstBytes` of them are there.
  bool decided = false;
  size_t firstBytes = 0;
  // No block has been asked for yet: the next call is the open's.
  bool firstCall = true;

  char* slotData(int slot) const {
    return memory + static_cast<size_t>(slot) * slotBytes + kBlockHeadroom;
  }
};

namespace {

// The plain producer and the compressed input's read: the file's bytes,
// counted.
int64_t readPlainFile(void* state, char* buffer, size_t size) {
  BlockSource& source = *static_cast<BlockSource*>(state);
  const int64_t got = platform().readBytes(source.handle, buffer, size);
  if (got > 0) {
    source.fileBytes.fetch_add(static_cast<uint64_t>(got),
                               std::memory_order_relaxed);
  }
  return got;
}

int freeSlot(const BlockSource& source) {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (source.slotFree[static_cast<size_t>(slot)]) return slot;
  }
  return -1;
}

void pushItem(BlockSource& source, Item item) {
  const int at = (source.queueHead + source.queueCount) %
                 static_cast<int>(source.queue.size());
  source.queue[static_cast<size_t>(at)] = item;
  ++source.queueCount;
  if (item.result <= 0) source.paused = true;
}

// Runs the producer once into a free slot. In threaded mode called with the
// lock held by `lock`, which is released while the producer works.
void produceOne(BlockSource& source, std::unique_lock<std::mutex>* lock) {
  const int slot = freeSlot(source);
  source.slotFree[static_cast<size_t>(slot)] = false;
  if (lock != nullptr) lock->unlock();
  const int64_t result = source.producer.produce(
      source.producer.state, source.slotData(slot), source.blockSize);
  if (lock != nullptr) lock->lock();
  if (result > 0) {
    pushItem(source, Item{slot, result});
  } else {
    source.slotFree[static_cast<size_t>(slot)] = true;
    pushItem(source, Item{-1, result});
  }
}

void runReaderThread(BlockSource* source) {
  std::unique_lock<std::mutex> lock(source->mutex);
  for (;;) {
    source->wanted.wait(lock, [source] {
      return source->stopping || (!source->paused && freeSlot(*source) >= 0);
    });
    if (source->stopping) return;
    produceOne(*source, &lock);
    source->itemReady.notify_one();
  }
}

// Waits for the next item, leaving it first in the queue; a paused producer is
// asked for one more (inline mode produces it here).
const Item& awaitItem(BlockSource& source, std::unique_lock<std::mutex>& lock) {
  if (source.queueCount == 0) {
    source.paused = false;
    if (source.threaded) {
      source.wanted.notify_one();
      source.itemReady.wait(lock, [&source] { return source.queueCount > 0; });
    } else {
      produceOne(source, nullptr);
    }
  }
  return source.queue[static_cast<size_t>(source.queueHead)];
}

void popItem(BlockSource& source) {
  source.queueHead =
      (source.queueHead + 1) % static_cast<int>(source.queue.size());
  --source.queueCount;
}

// Reads the file's first bytes and chooses the producer: the gzip one for a
// file that begins with the gzip signature, else the plain one, with the bytes
// read queued as its first block. Then starts the reader thread where the
// platform allows. Returns 1 once chosen; 0 for an empty file and minus the
// failure number of a failing read, both with nothing chosen yet (the next
// call reads on).
int64_t chooseProducer(BlockSource& source) {
  source.slotFree[0] = false;
  char* data = source.slotData(0);
  for (;;) {
    const size_t have = source.firstBytes;
    const bool signaturePrefix =
        std::memcmp(data, kGzipSignature, std::min<size_t>(have, 3)) == 0;
    if (have >= 3 || (have > 0 && !signaturePrefix)) break;
    // A short first read that may still be the signature: its last bytes.
    const size_t want = have == 0 ? source.blockSize : 3 - have;
    const int64_t got = readPlainFile(&source, data + have, want);
    if (got < 0) return got;
    if (got == 0) {
      if (have == 0) return 0;
      break;
    }
    source.firstBytes += static_cast<size_t>(got);
  }

  if (startsWithGzipSignature(data, source.firstBytes)) {
    // Where the reader runs on a thread of its own, BGZF blocks are decoded on
    // two more, and a member of one stream in pieces on several.
    const bool threaded = platform().readsFromAnyThread;
    const int decoders = threaded ? pieceThreads() : 0;
    const int own = ownPieceThreads(decoders, source.helpers);
    GzipInput* input = openGzipInput(
        readPlainFile, &source, data, source.firstBytes,
        threaded ? kBgzfDecodeThreads : 0, own, source.helpers, decoders - own);
    source.producer.produce = readGzipText;
    source.producer.zeroIsFinal = true;
    source.producer.destroy = destroyGzipText;
    source.producer.state = input;
    source.slotFree[0] = true;
  } else {
    source.producer.zeroIsFinal = source.endIsFinal;
    pushItem(source, Item{0, static_cast<int64_t>(source.firstBytes)});
  }
  source.decided = true;

  if (platform().readsFromAnyThread) {
    try {
      source.thread = std::thread(runReaderThread, &source);
      source.threaded = true;
    } catch (const std::system_error&) {
      // No thread to be had: the blocks are read inline instead.
    }
  }
  return 1;
}

}  // namespace

BlockSource* openBlockSource(PlatformHandle handle, size_t blockSize,
                             bool endIsFinal, const DecodeHelpers* helpers) {
  // Owned here until it is complete: memory for the ring that cannot be had
  // ends the program, and a test's end of the program unwinds through here.
  auto owned = std::make_unique<BlockSource>();
  BlockSource* source = owned.get();
  source->handle = handle;
  source->blockSize = blockSize;
  source->endIsFinal = endIsFinal;
  if (helpers != nullptr && helpers->post != nullptr) source->helpers = helpers;
  source->slotBytes = kBlockHeadroom + roundUpToStorage(blockSize) +
                      roundUpToStorage(kBlockSlack);
  source->memory =
      obtainStorage(source->slotBytes * kSlotCount, kReadBufferPlace);
  // A vector scan may load the bytes after a block's data: every one of them
  // is initialised once here. The headroom is always written before it is
  // read.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    source->slotFree[static_cast<size_t>(slot)] = true;
    std::memset(source->slotData(slot), 0, source->slotBytes - kBlockHeadroom);
  }
  source->producer.produce = readPlainFile;
  source->producer.state = source;
  return owned.release();
}

int64_t nextBlock(BlockSource& source, SourceBlock& block) {
  const bool opening = source.firstCall;
  source.firstCall = false;
  if (!source.decided) {
    const int64_t chosen = chooseProducer(source);
    if (chosen <= 0) return chosen;
  }
  std::unique_lock<std::mutex> lock(source.mutex, std::defer_lock);
  if (source.threaded) lock.lock();
  Item item = awaitItem(source, lock);
  // The open reads the first block. Only a failing read of the file's first
  // bytes fails the open; damage or a failing read met while the first text
  // is decoded is returned by the read after it.
  if (opening && item.result < 0 && source.producer.zeroIsFinal) return 0;
  popItem(source);
  if (item.result == 0 && source.threaded && !source.producer.zeroIsFinal) {
    // A file that was at its end when it was read ahead may have grown since:
    // the producer, paused behind that 0, reads once more now.
    item = awaitItem(source, lock);
    popItem(source);
  }
  if (item.result <= 0) return item.result;
  if (source.producer.produce == readPlainFile && !source.endIsFinal) {
    // A file may have shrunk since its bytes were read ahead: nothing past its
    // size now is handed on (one size a block, never one a line). A file that
    // grows is read on as before.
    const int64_t size = platform().fileSize(source.handle);
    if (size >= 0 && source.handedOn + static_cast<uint64_t>(item.result) >
                         static_cast<uint64_t>(size)) {
      item.result = static_cast<uint64_t>(size) > source.handedOn
                        ? size - static_cast<int64_t>(source.handedOn)
                        : 0;
    }
    if (item.result == 0) {
      source.slotFree[static_cast<size_t>(item.slot)] = true;
      if (source.threaded) source.wanted.notify_one();
      return 0;
    }
    source.handedOn += static_cast<uint64_t>(item.result);
  }
  if (source.previous >= 0) {
    source.slotFree[static_cast<size_t>(source.previous)] = true;
    if (source.threaded) source.wanted.notify_one();
  }
  source.previous = source.current;
  source.current = item.slot;
  block.data = source.slotData(item.slot);
  block.size = static_cast<size_t>(item.result);
  return item.result;
}

uint64_t sourceFileBytes(const BlockSource& source) {
  return source.fileBytes.load(std::memory_order_relaxed);
}

bool sourceDamageOffset(const BlockSource& source, uint64_t& offset) {
  if (!source.decided || source.producer.produce != readGzipText) return false;
  return gzipDamageOffset(*static_cast<const GzipInput*>(source.producer.state),
                          offset);
}

bool sourceAtEnd(BlockSource& source, uint64_t position) {
  if (!source.decided || !source.producer.zeroIsFinal) {
    const int64_t size = platform().fileSize(source.handle);
    return size < 0 || position >= static_cast<uint64_t>(size);
  }
  std::unique_lock<std::mutex> lock(source.mutex, std::defer_lock);
  if (source.threaded) lock.lock();
  return awaitItem(source, lock).result == 0;
}

void closeBlockSource(BlockSource* source) {
  if (source == nullptr) return;
  if (source->threaded) {
    {
      std::lock_guard<std::mutex> guard(source->mutex);
      source->stopping = true;
    }
    source->wanted.notify_one();
    source->thread.join();
  }
  if (source->producer.destroy != nullptr) {
    source->producer.destroy(source->producer.state);
  }
  releaseStorage(source->memory);
  delete source;
}

}  // namespace torvapex
