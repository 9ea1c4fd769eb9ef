// One gzip member at a time: the deflate decoder under the compressed-input
// reader (gzip_input.h). Two versions stand behind this interface, one of them
// compiled in: ISA-L's inflate (inflater_isal.cpp) where it is available,
// zlib's (inflater_zlib.cpp) elsewhere. Each reads the member's header, its
// deflate data and its trailer, and checks the trailer's CRC-32 and length
// against the text it gave; it never reads past the member's last byte.
//
// Thread behaviour: an inflater is used by one thread at a time (the file
// layer's reader thread, or the program's); different inflaters are
// independent.

#ifndef TORVAPEX_TEXTIO_INFLATER_H_
#define TORVAPEX_TEXTIO_INFLATER_H_

#include <cstddef>
#include <cstdint>

namespace torvapex {

struct Inflater;

// Where a call of inflateSome left the member.
enum class InflateState {
  kGoingOn,    // not finished: every input byte is taken, or the output is full
  kMemberEnd,  // the member's trailer is read and matches its text
  kDamaged,    // not a valid member: a bad header, deflate data or trailer
};

struct InflateStep {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // text bytes written
  InflateState state = InflateState::kGoingOn;
};

// A new inflater, ready for a member, in the read buffer's working storage
// (storage.h): memory that cannot be had ends the program with that place's
// critical dialog. Every allocation of an inflater is made here, on the
// calling thread; decoding asks for none.
Inflater* newInflater();

// Frees `inflater`; null is ignored.
void deleteInflater(Inflater* inflater);

// Forgets the member in progress and makes ready for a new one.
void restartInflater(Inflater& inflater);

// Decodes from `input` (`inputSize` bytes, the member's next ones) into
// `output` (room for `outputSize` bytes). Stops at the member's end, when the
// input is used up, when the output is full, or at damage. After kMemberEnd or
// kDamaged only restartInflater may follow.
InflateStep inflateSome(Inflater& inflater, const unsigned char* input,
                        size_t inputSize, unsigned char* output,
                        size_t outputSize);

// Makes `inflater` go on with a member whose text up to a block's first bit
// was decoded elsewhere: `window` holds that text's last `windowSize` bytes
// (at most 32 KiB, fewer only when the text is shorter), `crc` the CRC-32 of
// the whole text and `length` its length. The bit lies in `partialByte`, after
// its first `bitsTaken` (0 to 7) bits; the input that follows begins with the
// byte after it (with `partialByte` itself when `bitsTaken` is 0, so that it
// is not given here). The trailer is then checked against the whole text.
// False where the decoder compiled in cannot go on this way.
bool resumeInflater(Inflater& inflater, const unsigned char* window,
                    size_t windowSize, uint32_t crc, uint64_t length,
                    unsigned char partialByte, int bitsTaken);

// True when resumeInflater works with the decoder compiled in.
bool inflaterResumes();

// Raw deflate blocks, with no member around them: the bytes of a piece of a
// member decoded apart (gzip_pieces.cpp). startBlocks makes `inflater` begin
// at a block's first bit, given as for resumeInflater, with `window` (its last
// `windowSize` bytes, at most 32 KiB) the text before; false where the decoder
// compiled in cannot, and inflateBlocks is then not to be called. The inflater
// is restarted (restartInflater) before it reads a member again.
bool startBlocks(Inflater& inflater, const unsigned char* window,
                 size_t windowSize, unsigned char partialByte, int bitsTaken);

// Where a call of inflateBlocks left the blocks.
struct BlocksStep {
  size_t consumed = 0;  // input bytes taken
  size_t produced = 0;  // text bytes written
  // Between two blocks: a block's end was decoded, the next block's header
  // not yet, and its text is all written. The stream then stands `heldBits`
  // before the end of the input taken.
  bool betweenBlocks = false;
  uint32_t heldBits = 0;
  bool failed = false;  // no valid deflate data
};

// Decodes from `input` (`inputSize` bytes, the next ones) into `output` (room
// for `outputSize` bytes), until the input is used up, the output is full, or
// at a failure. The final block is decoded like any other; nothing after it
// is taken.
BlocksStep inflateBlocks(Inflater& inflater, const unsigned char* input,
                         size_t inputSize, unsigned char* output,
                         size_t outputSize);

// The CRC-32 of gzip over `size` bytes at `text`, going on from `crc` (0 for
// none yet).
uint32_t textCrc(uint32_t crc, const unsigned char* text, size_t size);

// The decoder compiled in: "ISA-L" or "zlib".
const char* inflaterName();

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_INFLATER_H_
