// Page-aligned memory from the C heap, the same on every system (the C
// library's aligned_alloc is missing from some, Windows' among them). Never
// calls the program's new-handler: a refusal comes back to the caller, which
// shows the "Out of memory" dialog of its own place.

#ifndef TORVAPEX_TEXTIO_PAGE_MEMORY_H_
#define TORVAPEX_TEXTIO_PAGE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace torvapex {

inline constexpr size_t kPageBytes = 4096;

// `size` bytes at a page boundary, or nullptr when the heap refuses them or
// the size cannot be represented with the room the alignment needs. The read
// ring keeps its pages from run to run: taken anew each run they were mapped
// and faulted in every time, 3.9 ms of system time a run.
inline char* allocatePages(size_t size) {
  constexpr size_t kExtra = kPageBytes + sizeof(void*);
  if (size > SIZE_MAX - kExtra) return nullptr;
  char* block = static_cast<char*>(std::malloc(size + kExtra));
  if (block == nullptr) return nullptr;
  // The block's own address is kept just in front of the aligned bytes.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
  char* aligned = block + ((start + kPageBytes - 1) / kPageBytes * kPageBytes -
                           reinterpret_cast<uintptr_t>(block));
  std::memcpy(aligned - sizeof(void*), &block, sizeof(void*));
  return aligned;
}

// Gives back memory from allocatePages (nullptr is ignored).
inline void freePages(char* aligned) {
  if (aligned == nullptr) return;
  char* block;
  std::memcpy(&block, aligned - sizeof(void*), sizeof(void*));
  std::free(block);
}

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_PAGE_MEMORY_H_
