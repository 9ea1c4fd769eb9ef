// The window's storage: room for each line behind the carried text, moved to
// the front and grown only when the storage's end is reached.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "digest/site_search.h"
#include "textio/storage.h"

namespace torvapex {
namespace {

constexpr size_t kMinimumCapacity = 16384;

// Makes the storage hold at least `needed` bytes plus the slack, keeping the
// first `keep` bytes. Grows by doubling; never shrinks.
void reserveWindow(CutScanState& state, size_t needed, size_t keep) {
  if (needed + kWindowSlack <= state.capacity) return;
  size_t capacity = std::max(kMinimumCapacity, state.capacity * 2);
  // Beyond a quarter of the address space the doubling would wrap round (on a
  // 32-bit build); no such window can be held.
  while (capacity < needed + kWindowSlack && capacity <= SIZE_MAX / 4) {
    capacity *= 2;
  }
  // Working storage for the text of a line; a size that cannot be had (the
  // largest one) shows the dialog of this place.
  char* grown =
      obtainStorage(capacity >= needed + kWindowSlack ? capacity : SIZE_MAX,
                    kScanWindowPlace);
  std::memset(grown, 0, capacity);
  if (keep > 0) std::memcpy(grown, state.storage.get(), keep);
  state.storage.reset(grown);
  state.capacity = capacity;
}

}  // namespace

void resetScan(CutScanState& state) {
  state.tailEnd = kNoTail;
  state.windowStart = 0;
  state.windowEnd = 0;
  state.carriedLength = 0;
  state.consumed = 0;
}

char* makeRoomForLine(CutScanState& state, size_t lineLength) {
  const size_t carried = state.windowEnd - state.windowStart;
  // Move the carried text to the front first, so that a grown storage copies
  // only it.
  if (state.windowStart != 0 && carried != 0) {
    std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                 carried);
  }
  reserveWindow(state, carried + lineLength, carried);
  state.windowStart = 0;
  state.windowEnd = carried + lineLength;
  state.carriedLength = carried;
  return state.storage.get() + carried;
}

char* extendLine(CutScanState& state, size_t written, size_t size) {
  state.tailEnd = kNoTail;
  if (!lineFitsBehindWindow(state, written + size)) {
    const size_t carried = state.windowEnd - state.windowStart;
    if (state.windowStart != 0) {
      std::memmove(state.storage.get(), state.storage.get() + state.windowStart,
                   carried + written);
    }
    reserveWindow(state, carried + written + size, carried + written);
    state.windowStart = 0;
    state.windowEnd = carried;
  }
  return state.storage.get() + state.windowEnd + written;
}

}  // namespace torvapex
