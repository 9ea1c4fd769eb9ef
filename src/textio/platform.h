// The operating-system calls the program makes, and nothing else. Every other
// module reaches files, the standard streams and the clock only through the
// record below, so that a test can replace the whole platform with an in-memory
// fake and another system can get its own implementation beside
// platform_posix.cpp.
//
// Thread behaviour: the clock functions (monotonicMilliseconds,
// sleepMilliseconds) may be called from the progress clock thread; readBytes,
// fileSize and closeHandle of a file open for reading may be called from the
// file layer's reader thread where `readsFromAnyThread` says so; everything
// else only from the program's thread.

#ifndef TORVAPEX_TEXTIO_PLATFORM_H_
#define TORVAPEX_TEXTIO_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvapex {

// A platform file handle, wide enough for any system's handle; negative values
// never name an open file.
using PlatformHandle = intptr_t;

// What tells two names of one file apart from two files: on POSIX the device
// and inode, on Windows the volume serial number and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
};

// The answers of a platform message box.
enum class DialogAnswer {
  kYes,
  kNo,
  kOk,
  // The system could not show the box at all (no display, say): the caller
  // shows the dialog on the console instead.
  kUnavailable,
};

// The OS services as plain function pointers. Results that can fail carry the
// program's own failure number (never errno): the platform maps its errors in
// one place.
struct Platform {
  // The system's directory separator: every '\\' and '/' of a file name
  // becomes this byte before the name reaches openPath.
  char pathSeparator;
  // What ends a line on the console.
  const char* consoleLineEnd;
  // True when readBytes, fileSize and closeHandle may be called from a thread
  // other than the program's (the file layer then reads ahead on its own
  // thread); false keeps every call on the program's thread, in program order.
  bool readsFromAnyThread;

  // Opens `path` (separators already turned into pathSeparator) for reading, or
  // for writing (created if missing, emptied if present). Returns a handle >=
  // 0, or minus the failure number (53, 68, 70 or 76) when the system refuses.
  // `path` holds the bytes as the user gave them: on POSIX they are the name;
  // on Windows they are text in the code page they arrived in
  // (windowsNameCodePage), and a name that is not text of it is not found
  // (53).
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
  // Clears the console as the command interpreter's "cls" does: on a console
  // its screen; where standard output is a pipe or a file, one form feed byte.
  // The console output is already flushed.
  void (*clearConsole)();
  // Shows a system-modal message box with `caption` and `text` (lines
  // separated by line feeds): Yes and No buttons with `yesNo`, else one OK
  // button. Waits for the answer.
  DialogAnswer (*showMessageBox)(const std::string& caption,
                                 const std::string& text, bool yesNo);

  // The folder that holds the program file ("" if unknown); `argv0` is the
  // fallback. In the form that changeDirectory takes: bytes on POSIX, UTF-8 on
  // Windows (the system gives it as wide text, which no code page need hold).
  std::string (*programFolder)(const char* argv0);
  // Changes the current directory to `path`, a name as programFolder gives
  // it; a failure is ignored.
  void (*changeDirectory)(const std::string& path);

  // Milliseconds of a monotonic clock (64-bit), from any fixed origin.
  int64_t (*monotonicMilliseconds)();
  // Blocks the calling thread for `milliseconds`.
  void (*sleepMilliseconds)(int milliseconds);

  // Ends the process at once with `code`, without running static destructors. A
  // test fake may throw instead; callers never expect it to return.
  void (*endProcess)(int code);

  // Standard input as a handle that readBytes reads (and closeHandle closes);
  // its end is the end of its data. -1 where there is none.
  PlatformHandle (*standardInputHandle)();

  // Sets the process up at its start, before any output: on POSIX a write to
  // a pipe whose reader has gone then fails (EPIPE) instead of ending the
  // process; on Windows the console window's title becomes the program's
  // name and version. Null where there is nothing to set up.
  void (*prepareProcess)();
  // The identity of an open file, or of the file that `path` names now
  // (following links); false where the system cannot tell (or `path` names
  // nothing).
  bool (*handleIdentity)(PlatformHandle handle, FileIdentity& identity);
  bool (*pathIdentity)(const std::string& path, FileIdentity& identity);
};

// The platform in use: the system's own (POSIX or Windows) unless a test has
// installed another.
const Platform& platform();

// Installs `replacement` as the platform in use and returns the one it
// replaces. Tests only; never while the clock thread runs.
Platform installPlatform(const Platform& replacement);

// The system's own platform: posixPlatform() or windowsPlatform().
const Platform& systemPlatform();

// The POSIX implementation (built on POSIX systems only).
const Platform& posixPlatform();

// The Windows implementation (built on Windows only).
const Platform& windowsPlatform();

// The failure number for a refused open, from the system's error number,
// whether the name is a directory, and whether the folder part of the name
// exists. The single place where open errors become failure numbers.
int openFailureNumber(int systemError, bool nameIsDirectory, bool folderExists);

// The failure number for a failed read or write (70 or 75) from the system's
// error number (0 for a short write).
int transferFailureNumber(int systemError);

// Windows: the failure number for a refused open from GetLastError(). The
// single place where Windows open errors become failure numbers.
int windowsOpenFailureNumber(uint32_t systemError);

// Windows: opens the file of the UTF-16 name `name` as the Windows platform
// opens every file: shared for every access with no lock, and for writing
// emptied only once the open has succeeded. The handle, or minus the failure
// number (windowsOpenFailureNumber).
PlatformHandle openWindowsFile(const wchar_t* name, bool forWriting);

// Windows: the failure number for a failed read or write (70 or 75) from
// GetLastError() (0 for a short write).
int windowsTransferFailureNumber(uint32_t systemError);

// Windows: `name` as UTF-16 text (what the system's ...W functions take) from
// the bytes of `codePage`, in `wide`. False, with `wide` undefined, when a byte
// sequence of `name` is not text of that code page. An empty name gives an
// empty text.
bool windowsWideName(const std::string& name, uint32_t codePage,
                     std::wstring& wide);

// Windows: the code page of the names that the program is given, typed or
// piped: the console's input code page (GetConsoleCP) while the process has a
// console, else the ANSI code page (GetACP).
uint32_t windowsNameCodePage();

// Windows: the program folder from the program file's path, cut at its last
// backslash, slash or colon. A colon stays and a separator does not, except the
// one right after a drive: a program in a drive's root gets that root (C: alone
// would name the drive's current folder instead). "" when the path holds none
// of the three.
std::string windowsProgramFolderOf(const std::string& programPath);

// Processors this process may run on (at least 1): on Linux those of its
// affinity mask, elsewhere the machine's.
int usableProcessors();

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_PLATFORM_H_
