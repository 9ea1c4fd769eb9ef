// The operating-system calls the program makes, and nothing else. Every other
// module reaches files, the standard streams and the clock only through the
// record below, so that a test can replace the whole platform with an in-memory
// fake and another system can get its own implementation beside
// platform_posix.cpp.
//
// Thread behaviour: the clock functions (monotonicMilliseconds,
// sleepUntilMilliseconds) may be called from the progress clock thread;
// everything else only from the program's thread.

#ifndef TORVAPEX_TEXTIO_PLATFORM_H_
#define TORVAPEX_TEXTIO_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvapex {

// A platform file handle; negative values never name an open file.
using PlatformHandle = int;

// The OS services as plain function pointers. Results that can fail carry the
// program's own failure number (never errno): the platform maps its errors in
// one place.
struct Platform {
  // Opens `path` (backslashes already turned into '/') for reading, or for
  // writing (created if missing, emptied if present). Returns a handle >= 0, or
  // minus the failure number (53, 68, 70 or 76) when the system refuses.
  PlatformHandle (*openPath)(const std::string& path, bool forWriting);
  // Reads up to `size` bytes. Returns the count (0 at the end of the data), or
  // minus the failure number (70 or 75).
  int64_t (*readBytes)(PlatformHandle handle, void* buffer, size_t size);
  // Writes all `size` bytes. Returns 0, or minus the failure number (70 or 75)
  // when the write fails or stores fewer bytes than asked.
  int (*writeBytes)(PlatformHandle handle, const void* data, size_t size);
  // The file's current size in bytes, as the system reports it now (64-bit); -1
  // if unknown.
  int64_t (*fileSize)(PlatformHandle handle);
  void (*closeHandle)(PlatformHandle handle);

  // Standard input: up to `size` bytes; 0 at the end of the data (for a
  // terminal, the end of one Ctrl-D), never negative.
  size_t (*readStandardInput)(void* buffer, size_t size);
  void (*writeStandardOutput)(const void* data, size_t size);
  void (*writeStandardError)(const void* data, size_t size);
  bool (*standardInputIsTerminal)();
  bool (*standardOutputIsTerminal)();

  // The folder that holds the program file ("" if unknown); `argv0` is the
  // fallback.
  std::string (*programFolder)(const char* argv0);
  // Changes the current directory; a failure is ignored.
  void (*changeDirectory)(const std::string& path);

  // Milliseconds of a monotonic clock (64-bit), from any fixed origin.
  int64_t (*monotonicMilliseconds)();
  // Blocks the calling thread for `milliseconds`.
  void (*sleepMilliseconds)(int milliseconds);

  // Ends the process at once with `code`, without running static destructors. A
  // test fake may throw instead; callers never expect it to return.
  void (*endProcess)(int code);
};

// The platform in use; the POSIX one unless a test has installed another.
const Platform& platform();

// Installs `replacement` as the platform in use and returns the one it
// replaces. Tests only; never while the clock thread runs.
Platform installPlatform(const Platform& replacement);

// The POSIX implementation.
const Platform& posixPlatform();

// The failure number for a refused open, from the system's error number,
// whether the name is a directory, and whether the folder part of the name
// exists. The single place where open errors become failure numbers.
int openFailureNumber(int systemError, bool nameIsDirectory, bool folderExists);

// The failure number for a failed read or write (70 or 75) from the system's
// error number (0 for a short write).
int transferFailureNumber(int systemError);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_PLATFORM_H_
