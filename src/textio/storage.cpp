#include "textio/storage.h"

#include <cstdint>
#include <string>

#include "textio/failure.h"
#include "textio/page_memory.h"

namespace torvapex {
namespace {

// The C heap, page-aligned; never the new-handler, which would show the
// caption of the general place (#1) instead of this request's.
void* systemAllocate(size_t bytes) { return allocatePages(bytes); }

void systemRelease(void* storage) { freePages(static_cast<char*>(storage)); }

StorageAllocator gAllocator = {systemAllocate, systemRelease};

}  // namespace

char* obtainStorage(size_t bytes, int place) {
  // A multiple of the alignment, as aligned_alloc asks.
  const size_t rounded = roundUpToStorage(bytes);
  void* storage = rounded < bytes ? nullptr : gAllocator.allocate(rounded);
  if (storage == nullptr) {
    failCritically("Out of memory", "Critical Error #" + std::to_string(place));
  }
  return static_cast<char*>(storage);
}

void releaseStorage(char* storage) {
  if (storage != nullptr) gAllocator.release(storage);
}

StorageAllocator installStorageAllocator(const StorageAllocator& replacement) {
  const StorageAllocator previous = gAllocator;
  gAllocator = replacement;
  return previous;
}

}  // namespace torvapex
