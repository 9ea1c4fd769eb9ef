// The inflater on ISA-L's streaming inflate, with its gzip wrapper: it reads
// the header (extra field, name, comment and header CRC included), the deflate
// data and the trailer, whose CRC-32 and length it checks. ISA-L allocates
// nothing itself: its state (some 85 KiB, the window within) is the inflater.

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "textio/inflater.h"
#include "textio/storage.h"

namespace torvapex {

struct Inflater {
  inflate_state state;
};

namespace {

// ISA-L counts its buffers in 32 bits.
constexpr size_t kMostPerCall = uint32_t{1} << 31;

void startMember(Inflater& inflater) {
  isal_inflate_init(&inflater.state);
  inflater.state.crc_flag = ISAL_GZIP;
}

}  // namespace

Inflater* newInflater() {
  Inflater* inflater = newInStorage<Inflater>(kReadBufferPlace);
  startMember(*inflater);
  return inflater;
}

void deleteInflater(Inflater* inflater) { deleteInStorage(inflater); }

void restartInflater(Inflater& inflater) {
  isal_inflate_reset(&inflater.state);
  inflater.state.crc_flag = ISAL_GZIP;
}

namespace {

// Makes `state` begin at a block's first bit with `flag`'s wrapper, the bit
// given as for resumeInflater.
bool beginAtBlock(inflate_state& state, uint32_t flag,
                  const unsigned char* window, size_t windowSize,
                  unsigned char partialByte, int bitsTaken) {
  isal_inflate_reset(&state);
  state.crc_flag = flag;
  if (windowSize > 0 &&
      isal_inflate_set_dict(&state, const_cast<unsigned char*>(window),
                            static_cast<uint32_t>(windowSize)) != COMP_OK) {
    return false;
  }
  if (bitsTaken > 0) {
    state.read_in = partialByte >> bitsTaken;
    state.read_in_length = 8 - bitsTaken;
  }
  return true;
}

// One call of isal_inflate over the buffers given; returns its result, with
// the bytes taken and written.
int inflateOnce(inflate_state& state, const unsigned char* input,
                size_t inputSize, unsigned char* output, size_t outputSize,
                size_t& consumed, size_t& produced) {
  const auto inputTaken =
      static_cast<uint32_t>(std::min(inputSize, kMostPerCall));
  const auto outputRoom =
      static_cast<uint32_t>(std::min(outputSize, kMostPerCall));
  // ISA-L never writes through next_in.
  state.next_in = const_cast<unsigned char*>(input);
  state.avail_in = inputTaken;
  state.next_out = output;
  state.avail_out = outputRoom;
  const int result = isal_inflate(&state);
  consumed = inputTaken - state.avail_in;
  produced = outputRoom - state.avail_out;
  return result;
}

}  // namespace

bool resumeInflater(Inflater& inflater, const unsigned char* window,
                    size_t windowSize, uint32_t crc, uint64_t length,
                    unsigned char partialByte, int bitsTaken) {
  inflate_state& state = inflater.state;
  // No header: the deflate data, then the trailer, checked.
  if (!beginAtBlock(state, ISAL_GZIP_NO_HDR_VER, window, windowSize,
                    partialByte, bitsTaken)) {
    return false;
  }
  state.crc = crc;
  state.total_out = static_cast<uint32_t>(length);
  return true;
}

InflateStep inflateSome(Inflater& inflater, const unsigned char* input,
                        size_t inputSize, unsigned char* output,
                        size_t outputSize) {
  InflateStep step;
  const int result = inflateOnce(inflater.state, input, inputSize, output,
                                 outputSize, step.consumed, step.produced);
  if (result != ISAL_DECOMP_OK) {
    step.state = InflateState::kDamaged;
  } else if (inflater.state.block_state == ISAL_BLOCK_FINISH) {
    step.state = InflateState::kMemberEnd;
  }
  return step;
}

bool inflaterResumes() { return true; }

bool startBlocks(Inflater& inflater, const unsigned char* window,
                 size_t windowSize, unsigned char partialByte, int bitsTaken) {
  return beginAtBlock(inflater.state, ISAL_DEFLATE, window, windowSize,
                      partialByte, bitsTaken);
}

BlocksStep inflateBlocks(Inflater& inflater, const unsigned char* input,
                         size_t inputSize, unsigned char* output,
                         size_t outputSize) {
  const inflate_state& state = inflater.state;
  BlocksStep step;
  step.failed =
      inflateOnce(inflater.state, input, inputSize, output, outputSize,
                  step.consumed, step.produced) != ISAL_DECOMP_OK;
  // After a block's end ISA-L waits in one of the header states with the
  // next header's first bits in its bit buffer, and its text all written
  // (none held in tmp_out_buffer). A header it has begun to keep in
  // tmp_in_buffer, split between calls, is not counted: the stream's place
  // is then not in the bit buffer alone.
  step.betweenBlocks = !step.failed &&
                       (state.block_state == ISAL_BLOCK_NEW_HDR ||
                        state.block_state == ISAL_BLOCK_HDR) &&
                       state.tmp_in_size == 0 &&
                       state.tmp_out_valid == state.tmp_out_processed &&
                       state.read_in_length >= 0;
  step.heldBits =
      step.betweenBlocks ? static_cast<uint32_t>(state.read_in_length) : 0;
  return step;
}

uint32_t textCrc(uint32_t crc, const unsigned char* text, size_t size) {
  while (size > 0) {
    const auto piece = static_cast<uint32_t>(std::min(size, kMostPerCall));
    crc = crc32_gzip_refl(crc, text, piece);
    text += piece;
    size -= piece;
  }
  return crc;
}

const char* inflaterName() { return "ISA-L"; }

}  // namespace torvapex
