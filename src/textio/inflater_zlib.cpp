// The inflater on zlib's inflate with its gzip wrapper only (window bits
// 15 + 16): it reads the header (extra field, name, comment and header CRC
// included), the deflate data and the trailer, whose CRC-32 and length it
// checks. Portable: no system call of its own.
//
// zlib's memory comes from the read buffer's working storage through its
// allocation callbacks: the state at inflateInit2, the window, which zlib
// would take at the first text it decodes, set aside beforehand and lent to it
// then, so that decoding (on whichever thread) never asks for memory.

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

// A 32 KiB window: the one block of that size that zlib asks for.
constexpr size_t kWindowBytes = size_t{1} << 15;

}  // namespace

struct Inflater {
  z_stream stream;
  StoragePointer window;
  bool windowLent = false;
};

namespace {

// zlib counts its buffers in unsigned int.
constexpr size_t kMostPerCall = size_t{1} << 30;
// A 32 KiB window and the gzip wrapper, nothing else.
constexpr int kGzipWindowBits = 15 + 16;

// zlib's allocation callback: null (which zlib reports as Z_MEM_ERROR) rather
// than the end of the program from inside the library.
voidpf allocateForZlib(voidpf opaque, uInt items, uInt size) {
  Inflater& inflater = *static_cast<Inflater*>(opaque);
  if (items == 0 || size == 0 || items > SIZE_MAX / size) return Z_NULL;
  const size_t bytes = size_t{items} * size;
  if (bytes == kWindowBytes && !inflater.windowLent) {
    inflater.windowLent = true;
    return inflater.window.get();
  }
  return tryObtainStorage(bytes);
}

void releaseForZlib(voidpf opaque, voidpf address) {
  Inflater& inflater = *static_cast<Inflater*>(opaque);
  if (address == inflater.window.get()) {
    inflater.windowLent = false;
  } else {
    releaseStorage(static_cast<char*>(address));
  }
}

}  // namespace

Inflater* newInflater() {
  InStoragePointer<Inflater> inflater(newInStorage<Inflater>(kReadBufferPlace));
  inflater->window.reset(obtainStorage(kWindowBytes, kReadBufferPlace));
  z_stream& stream = inflater->stream;
  stream.zalloc = allocateForZlib;
  stream.zfree = releaseForZlib;
  stream.opaque = inflater.get();
  // Z_MEM_ERROR; a version or parameter error cannot arise with the library
  // this is built with.
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    failForWantOfStorage(kReadBufferPlace);
  }
  return inflater.release();
}

void deleteInflater(Inflater* inflater) {
  if (inflater == nullptr) return;
  inflateEnd(&inflater->stream);
  deleteInStorage(inflater);
}

void restartInflater(Inflater& inflater) { inflateReset(&inflater.stream); }

InflateStep inflateSome(Inflater& inflater, const unsigned char* input,
                        size_t inputSize, unsigned char* output,
                        size_t outputSize) {
  z_stream& stream = inflater.stream;
  const auto inputTaken = static_cast<uInt>(std::min(inputSize, kMostPerCall));
  const auto outputRoom = static_cast<uInt>(std::min(outputSize, kMostPerCall));
  // zlib never writes through next_in.
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = inputTaken;
  stream.next_out = output;
  stream.avail_out = outputRoom;
  const int result = inflate(&stream, Z_NO_FLUSH);
  // Only a zlib that asks for more than the state and the window can get
  // here: the memory it asked for is refused as any other request of the
  // reader's, never taken for damage.
  if (result == Z_MEM_ERROR) failForWantOfStorage(kReadBufferPlace);

  InflateStep step;
  step.consumed = inputTaken - stream.avail_in;
  step.produced = outputRoom - stream.avail_out;
  if (result == Z_STREAM_END) {
    step.state = InflateState::kMemberEnd;
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    // Z_DATA_ERROR (a bad header, block or check value), Z_NEED_DICT (not a
    // gzip stream), Z_STREAM_ERROR. Z_BUF_ERROR only says that no progress
    // was possible with the room given.
    step.state = InflateState::kDamaged;
  }
  return step;
}

// zlib's gzip wrapper cannot take up a member in its middle.
bool resumeInflater(Inflater& /*inflater*/, const unsigned char* /*window*/,
                    size_t /*windowSize*/, uint32_t /*crc*/,
                    uint64_t /*length*/, unsigned char /*partialByte*/,
                    int /*bitsTaken*/) {
  return false;
}

bool inflaterResumes() { return false; }

bool startBlocks(Inflater& /*inflater*/, const unsigned char* /*window*/,
                 size_t /*windowSize*/, unsigned char /*partialByte*/,
                 int /*bitsTaken*/) {
  return false;
}

BlocksStep inflateBlocks(Inflater& /*inflater*/, const unsigned char* /*input*/,
                         size_t /*inputSize*/, unsigned char* /*output*/,
                         size_t /*outputSize*/) {
  BlocksStep step;
  step.failed = true;
  return step;
}

uint32_t textCrc(uint32_t crc, const unsigned char* text, size_t size) {
  while (size > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(crc32(crc, text, piece));
    text += piece;
    size -= piece;
  }
  return crc;
}

const char* inflaterName() { return "zlib"; }

}  // namespace torvapex
