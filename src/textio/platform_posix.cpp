// The platform on Linux and other POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <string>
#include <thread>

#include "textio/platform.h"

namespace torvapex {

// The directory flag is tested first, so it gives 70 whatever the error number says. ENOENT alone
// cannot tell a missing file from a missing folder: "a.txt" in an existing folder gives 53,
// "gone/a.txt" without the folder "gone" gives 76. The result is positive; posixOpen negates it to
// keep it apart from a handle.
int openFailureNumber(int systemError, bool nameIsDirectory,
                      bool folderExists) {
  if (nameIsDirectory) return 70;
  switch (systemError) {
    case ENOENT:
      return folderExists ? 53 : 76;
    case ENOTDIR:
      return 76;
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return 70;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return 68;
    default:
      return 53;
  }
}

// A short write passes 0, which matches neither permission error and so gives 75.
int transferFailureNumber(int systemError) {
  return (systemError == EACCES || systemError == EPERM) ? 70 : 75;
}

namespace {

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder part of `path` exists ("" and "name" alone mean the current
// folder).
bool folderOfExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  // For "/x" the cut would leave an empty path, which stat refuses, so the root is answered here.
  if (slash == 0) return true;
  return isDirectory(path.substr(0, slash));
}

PlatformHandle posixOpen(const std::string& path, bool forWriting) {
  // The system would take the name only up to a NUL byte and so open another
  // file.
  if (path.find('\0') != std::string::npos) {
    // EINVAL has no case of its own in openFailureNumber, so the result is -53.
    return -openFailureNumber(EINVAL, false, true);
  }
  const int flags = forWriting ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                               : (O_RDONLY | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, because the stat calls behind isDirectory and folderOfExists may overwrite
    // errno.
    const int error = errno;
    return -openFailureNumber(error, error == EISDIR || isDirectory(path),
                              folderOfExists(path));
  }
  struct stat info;
  // POSIX lets a directory be opened for reading, and only the later read would fail. It is
  // refused here with -70 instead, after closing the descriptor so that it does not leak.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -openFailureNumber(EISDIR, true, true);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (!forWriting) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

// May return fewer bytes than asked before the end of the data; only 0 marks the end. A read
// interrupted by a signal before it got any data is repeated.
int64_t posixRead(PlatformHandle handle, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(handle, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -transferFailureNumber(errno);
  }
}

// The system may take only part of the data: if 4 of 10 bytes are stored, the next round writes
// the remaining 6 from offset 4.
int posixWrite(PlatformHandle handle, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(handle, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -transferFailureNumber(errno);
    }
    // No progress and no errno to go by: going round again could loop forever, so it counts as a
    // failure (-75).
    if (put == 0) return -transferFailureNumber(0);
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return 0;
}

int64_t posixSize(PlatformHandle handle) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

void posixClose(PlatformHandle handle) { ::close(handle); }

// A failed read also gives 0, so the caller sees it as the end of the data.
size_t posixReadInput(void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

void writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a closed console: the output is lost
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

void posixWriteOutput(const void* data, size_t size) {
  writeAll(STDOUT_FILENO, data, size);
}

void posixWriteError(const void* data, size_t size) {
  writeAll(STDERR_FILENO, data, size);
}

bool posixInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool posixOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// No shell is started: a terminal gets cursor home, erase screen and erase
// scroll-back; a pipe or a file gets the form feed that the reference system's
// clear writes to a redirected output.
void posixClearConsole() {
  if (posixOutputIsTerminal()) {
    // The length counts each escape as one byte: 3 + 4 + 4 = 11. It must change with the text.
    posixWriteOutput("\x1b[H\x1b[2J\x1b[3J", 11);
  } else {
    posixWriteOutput("\f", 1);
  }
}

// There are no message boxes here: the dialogs are shown on the console.
DialogAnswer posixMessageBox(const std::string&, const std::string&, bool) {
  return DialogAnswer::kUnavailable;
}

std::string posixProgramFolder(const char* argv0) {
  std::string path;
  char buffer[PATH_MAX];
  // readlink adds no NUL, so the path is built from the returned length. Where the link cannot be
  // read, argv0 serves instead.
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length > 0) {
    path.assign(buffer, static_cast<size_t>(length));
  } else if (argv0 != nullptr) {
    path = argv0;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // "/opt/app/prog" gives "/opt/app", but "/prog" must keep its slash, since an empty result means
  // an unknown folder and posixChangeDirectory ignores it.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void posixChangeDirectory(const std::string& path) {
  if (!path.empty()) (void)::chdir(path.c_str());
}

int64_t posixNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void posixSleep(int milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Buffered stdio output is not flushed either.
void posixEnd(int code) { ::_exit(code); }

PlatformHandle posixStandardInputHandle() { return STDIN_FILENO; }

// With the signal ignored, posixWrite reports EPIPE as -75 and writeAll gives up quietly.
void posixPrepareProcess() { ::signal(SIGPIPE, SIG_IGN); }

// Inode numbers are unique only within one device, so both values are needed.
void identityOf(const struct stat& info, FileIdentity& identity) {
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.file = static_cast<uint64_t>(info.st_ino);
}

bool posixHandleIdentity(PlatformHandle handle, FileIdentity& identity) {
  struct stat info;
  if (::fstat(static_cast<int>(handle), &info) != 0) return false;
  identityOf(info, identity);
  return true;
}

bool posixPathIdentity(const std::string& path, FileIdentity& identity) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;
  identityOf(info, identity);
  return true;
}

// The entries are matched to the fields of Platform by position. Neighbours such as
// posixWriteOutput and posixWriteError have the same type, so swapping them would still compile.
const Platform kPosixPlatform = {
    '/',
    "\n",
    true,
    posixOpen,
    posixRead,
    posixWrite,
    posixSize,
    posixClose,
    posixReadInput,
    posixWriteOutput,
    posixWriteError,
    posixInputIsTerminal,
    posixOutputIsTerminal,
    posixClearConsole,
    posixMessageBox,
    posixProgramFolder,
    posixChangeDirectory,
    posixNow,
    posixSleep,
    posixEnd,
    posixStandardInputHandle,
    posixPrepareProcess,
    posixHandleIdentity,
    posixPathIdentity,
};

}  // namespace

const Platform& posixPlatform() { return kPosixPlatform; }

// The Windows source defines this function too, so a program can link only one of the two.
const Platform& systemPlatform() { return kPosixPlatform; }

}  // namespace torvapex
