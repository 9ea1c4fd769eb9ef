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

char* tryObtainStorage(size_t bytes) {
  // A multiple of the alignment, as aligned_alloc asks.
  const size_t rounded = roundUpToStorage(bytes);
  return static_cast<char*>(rounded < bytes ? nullptr
                                            : gAllocator.allocate(rounded));
}

char* obtainStorage(size_t bytes, int place) {
  char* storage = tryObtainStorage(bytes);
  if (storage == nullptr) failForWantOfStorage(place);
  return storage;
}

void failForWantOfStorage(int place) {
  failCritically("Out of memory", "Critical Error #" + std::to_string(place));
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
