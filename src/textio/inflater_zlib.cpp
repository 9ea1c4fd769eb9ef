// The inflater on zlib's inflate with its gzip wrapper only (window bits
// 15 + 16): it reads the header (extra field, name, comment and header CRC
// included), the deflate data and the trailer, whose CRC-32 and length it
// checks. Portable: no system call of its own.

#include <zlib.h>

#include <algorithm>
#include <new>

#include "textio/inflater.h"

namespace torvapex {

struct Inflater {
  z_stream stream;
};

namespace {

// zlib counts its buffers in unsigned int.
constexpr size_t kMostPerCall = size_t{1} << 30;
// A 32 KiB window and the gzip wrapper, nothing else.
constexpr int kGzipWindowBits = 15 + 16;

}  // namespace

Inflater* newInflater() {
  auto* inflater = new (std::nothrow) Inflater{};
  if (inflater == nullptr) return nullptr;
  if (inflateInit2(&inflater->stream, kGzipWindowBits) != Z_OK) {
    delete inflater;
    return nullptr;
  }
  return inflater;
}

void deleteInflater(Inflater* inflater) {
  if (inflater == nullptr) return;
  inflateEnd(&inflater->stream);
  delete inflater;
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

  InflateStep step;
  step.consumed = inputTaken - stream.avail_in;
  step.produced = outputRoom - stream.avail_out;
  if (result == Z_STREAM_END) {
    step.state = InflateState::kMemberEnd;
  } else if (result != Z_OK && result != Z_BUF_ERROR) {
    // Z_DATA_ERROR (a bad header, block or check value), Z_NEED_DICT (not a
    // gzip stream), Z_MEM_ERROR, Z_STREAM_ERROR. Z_BUF_ERROR only says that
    // no progress was possible with the room given.
    step.state = InflateState::kDamaged;
  }
  return step;
}

const char* inflaterName() { return "zlib"; }

}  // namespace torvapex
