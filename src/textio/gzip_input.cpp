#include "textio/gzip_input.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "textio/failure.h"
#include "textio/inflater.h"

namespace torvapex {
namespace {

// Compressed bytes read at a time. Large enough for any gzip header's extra
// field (at most 65,535 bytes), which the BGZF test needs in one piece.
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
    const int64_t got =
        input.read(input.context, reinterpret_cast<char*>(input.buffer.get()) +
                                      input.end,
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

// True when the member header at the unread bytes has an extra field with the
// subfield "BC" of length 2 (where BGZF keeps its block size). Reads the whole
// extra field first; a header cut short is left for the inflater to find.
// Sets `failure` for a failing read.
bool headerMarksBgzf(GzipInput& input, int64_t& failure) {
  failure = fillInput(input, kFixedHeaderWithExtraLength);
  if (failure < 0 || input.end - input.begin < kFixedHeaderWithExtraLength) {
    return false;
  }
  const unsigned char* header = input.buffer.get() + input.begin;
  if ((header[3] & kExtraFieldFlag) == 0) return false;
  const size_t extraLength = header[10] | (size_t{header[11]} << 8);
  failure = fillInput(input, kFixedHeaderWithExtraLength + extraLength);
  if (failure < 0 ||
      input.end - input.begin < kFixedHeaderWithExtraLength + extraLength) {
    return false;
  }
  header = input.buffer.get() + input.begin;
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

  auto* output = reinterpret_cast<unsigned char*>(buffer);
  size_t produced = 0;
  // A failing read hands on the text decoded before it; the read is tried
  // again by the next call.
  auto failed = [&produced](int64_t failure) {
    return produced > 0 ? static_cast<int64_t>(produced) : failure;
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
      if (input.firstMember) {
        input.bgzf = headerMarksBgzf(input, failure);
        if (failure < 0) return failed(failure);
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
      if (input.begin == input.end) {  // cut short inside the member
        damaged = true;
        break;
      }
    }
    const InflateStep step =
        inflateSome(*input.inflater, input.buffer.get() + input.begin,
                    input.end - input.begin, output + produced, size - produced);
    input.begin += step.consumed;
    produced += step.produced;
    input.memberText += step.produced;
    if (step.state == InflateState::kDamaged ||
        (step.state == InflateState::kGoingOn && step.consumed == 0 &&
         step.produced == 0)) {
      // The second case never happens with a sound decoder; it would
      // otherwise loop for ever.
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
