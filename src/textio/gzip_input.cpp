#include "textio/gzip_input.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "textio/failure.h"
#include "textio/inflater.h"

namespace torvapex {
namespace {

// Compressed bytes read at a time; a header longer than this (a name or
// comment of that length) is given to the inflater in pieces.
constexpr size_t kInputCapacity = size_t{256} << 10;
// The fixed part of a gzip header, up to and with the extra field's length.
constexpr size_t kFixedHeaderWithExtraLength = 12;
constexpr unsigned char kExtraFieldFlag = 4;

enum class Phase {
  kBetweenMembers,  // the next byte begins a member, or the file ends
  kInMember,
  kDamaged,  // the failure is still to be returned
  kEnded,
};

}  // namespace

struct GzipInput {
  CompressedRead read = nullptr;
  void* context = nullptr;
  Inflater* inflater = nullptr;
  std::unique_ptr<unsigned char[]> buffer;
  size_t capacity = 0;
  // The unread compressed bytes are buffer[begin, end).
  size_t begin = 0;
  size_t end = 0;
  bool fileEnded = false;  // a read gave 0: no more reads
  // A failing read met after some text of a call: returned by the next call.
  int64_t heldFailure = 0;

  Phase phase = Phase::kBetweenMembers;
  bool firstMember = true;
  bool bgzf = false;
  uint64_t memberText = 0;  // text bytes of the member in progress
  bool lastMemberEmpty = false;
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
      std::memmove(input.buffer.get(), input.buffer.get() + input.begin,
                   input.end - input.begin);
      input.end -= input.begin;
      input.begin = 0;
    }
    const int64_t got = input.read(
        input.context, reinterpret_cast<char*>(input.buffer.get()) + input.end,
        input.capacity - input.end);
    if (got < 0) return got;
    if (got == 0) {
      input.fileEnded = true;
    } else {
      input.end += static_cast<size_t>(got);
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
    if (wholeHeaderLength(input.buffer.get() + input.begin, available) > 0 ||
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
  const unsigned char* header = input.buffer.get() + input.begin;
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

}  // namespace

bool startsWithGzipSignature(const char* bytes, size_t size) {
  return size >= 3 && std::memcmp(bytes, kGzipSignature, 3) == 0;
}

GzipInput* openGzipInput(CompressedRead read, void* context, const char* first,
                         size_t firstSize) {
  auto input = std::unique_ptr<GzipInput>(new (std::nothrow) GzipInput);
  if (input == nullptr) return nullptr;
  input->read = read;
  input->context = context;
  input->capacity = std::max(kInputCapacity, firstSize);
  input->buffer.reset(new (std::nothrow) unsigned char[input->capacity]);
  input->inflater = newInflater();
  if (input->buffer == nullptr || input->inflater == nullptr) {
    deleteInflater(input->inflater);
    return nullptr;
  }
  std::memcpy(input->buffer.get(), first, firstSize);
  input->end = firstSize;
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
              reinterpret_cast<const char*>(input.buffer.get() + input.begin),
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
          (input.buffer[input.begin + 3] & kReservedFlags) != 0) {
        damaged = true;
        break;
      }
      if (input.firstMember) {
        input.bgzf = headerMarksBgzf(input);
        input.firstMember = false;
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
        *input.inflater, input.buffer.get() + input.begin,
        input.end - input.begin, output + produced, size - produced);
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

void closeGzipInput(GzipInput* input) {
  if (input == nullptr) return;
  deleteInflater(input->inflater);
  delete input;
}

}  // namespace torvapex
