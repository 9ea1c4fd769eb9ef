// Working storage that the program sizes itself (a file's read blocks, the
// compressed reader's buffers and decoder state, the scan window): page-aligned
// memory taken through one replaceable allocator, so that a test can make any
// single request fail. A request that cannot be met shows the critical "Out of
// memory" dialog with the caption of the place that asked, and ends the
// program.
//
// Thread behaviour: obtainStorage and releaseStorage may be called from any
// thread; installStorageAllocator only while no other thread runs.

#ifndef TORVAPEX_TEXTIO_STORAGE_H_
#define TORVAPEX_TEXTIO_STORAGE_H_

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace torvapex {

// The place numbers of the "Critical Error #n" captions: the places in the
// program's working storage that can ask for memory. (Tables and timers, and
// every other allocation, use #1.)
inline constexpr int kReadBufferPlace = 11;
inline constexpr int kScanWindowPlace = 12;

// The alignment of every block of storage.
inline constexpr size_t kStorageAlignment = 4096;

// `bytes` rounded up to a multiple of kStorageAlignment (0 when that does not
// fit a size_t).
inline size_t roundUpToStorage(size_t bytes) {
  return (bytes + kStorageAlignment - 1) / kStorageAlignment *
         kStorageAlignment;
}

// `bytes` (> 0) of storage aligned to kStorageAlignment, uninitialised. When
// the memory cannot be had, shows "Out of memory" with the caption "Critical
// Error #<place>" and ends the process (does not return).
char* obtainStorage(size_t bytes, int place);

// Like obtainStorage, but null when the memory cannot be had: for a library's
// allocation callback, which must come back to the library (its caller then
// calls failForWantOfStorage once the library has returned).
char* tryObtainStorage(size_t bytes);

// Shows "Out of memory" with the caption "Critical Error #<place>" and ends
// the process (does not return).
[[noreturn]] void failForWantOfStorage(int place);

// Gives back storage from obtainStorage or tryObtainStorage; null is ignored.
void releaseStorage(char* storage);

struct StorageReleaser {
  void operator()(char* storage) const { releaseStorage(storage); }
};
// Owns storage from obtainStorage.
using StoragePointer = std::unique_ptr<char, StorageReleaser>;

// A default-constructed T in storage of `place` (see obtainStorage).
template <typename T>
T* newInStorage(int place) {
  static_assert(alignof(T) <= kStorageAlignment);
  static_assert(std::is_nothrow_default_constructible_v<T>);
  return new (obtainStorage(sizeof(T), place)) T();
}

// Destroys a T from newInStorage and gives back its storage; null is ignored.
template <typename T>
void deleteInStorage(T* object) {
  if (object == nullptr) return;
  object->~T();
  releaseStorage(reinterpret_cast<char*>(object));
}

struct InStorageDeleter {
  template <typename T>
  void operator()(T* object) const {
    deleteInStorage(object);
  }
};
// Owns a T from newInStorage.
template <typename T>
using InStoragePointer = std::unique_ptr<T, InStorageDeleter>;

// Where storage comes from: `allocate` returns `bytes` aligned to
// kStorageAlignment (`bytes` is a multiple of it) or null; `release` frees
// what `allocate` gave.
struct StorageAllocator {
  void* (*allocate)(size_t bytes);
  void (*release)(void* storage);
};

// Installs `replacement` and returns the allocator it replaces (tests only).
StorageAllocator installStorageAllocator(const StorageAllocator& replacement);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_STORAGE_H_
