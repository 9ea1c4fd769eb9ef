/*
 * Adapts the program to the operating system: names are UTF-8 text inside the program and are
 * converted where a system call needs them. It also keeps a fixed table of unfinished outputs,
 * filled by rememberUnfinished, emptied by forgetUnfinished and read by the signal handler. The
 * handler is installed by prepareStandardStreams, so an interrupt before that call removes
 * nothing.
 */
#include "screen/screen_system.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "textio/platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace torvapex {
namespace {

// Fixed storage, so that the signal handler reads names without allocating;
// each name as the system takes it (UTF-16 on Windows).
constexpr size_t kMostUnfinished = 4096;
// Counted in SystemChar units, not bytes, and including the terminator: a name of up to 1023 units
// fits.
constexpr size_t kNameBytes = 1024;
using SystemChar = std::filesystem::path::value_type;
SystemChar gUnfinished[kMostUnfinished][kNameBytes];
// A slot's name counts only while its flag is not 0. The type is one that a signal handler can
// read in a single step.
volatile std::sig_atomic_t gUnfinishedInUse[kMostUnfinished];
// Keeps remembering and forgetting threads apart. The handler does not take it: the interrupted
// thread might be holding it, and the handler would then wait forever.
std::mutex gUnfinishedMutex;

#ifdef _WIN32
std::wstring wideOf(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here. The
  // first call below measures and the second converts.
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

std::string utf8Of(const wchar_t* wide) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // With length -1 the size includes the terminating NUL, so 1 means an empty text and 0 a failed
  // conversion.
  if (size <= 1) return std::string();
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr,
                        nullptr);
  text.pop_back();  // the terminating NUL
  return text;
}

// The Windows platform's open with the name as UTF-8 text.
PlatformHandle openWide(const std::string& path, bool forWriting) {
  // c_str() would end the name at an embedded NUL and a different file would be opened. The
  // failure is returned as a negated error number.
  if (path.find('\0') != std::string::npos) {
    return -windowsOpenFailureNumber(ERROR_INVALID_NAME);
  }
  return openWindowsFile(wideOf(path).c_str(), forWriting);
}
#endif

// Limited to calls that may be made inside a signal handler: no allocation, no lock, no stream.
// _exit skips destructors and buffered output. The code follows the shell's custom, so SIGINT (2)
// ends with 130.
extern "C" void removeUnfinishedAndEnd(int signalNumber) {
  for (size_t i = 0; i < kMostUnfinished; ++i) {
#ifdef _WIN32
    if (gUnfinishedInUse[i] != 0) ::_wremove(gUnfinished[i]);
#else
    if (gUnfinishedInUse[i] != 0) ::unlink(gUnfinished[i]);
#endif
  }
#ifdef _WIN32
  _exit(128 + signalNumber);
#else
  ::_exit(128 + signalNumber);
#endif
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Null means the command line could not be split, and argv serves instead. The strings are
  // copied before the block that holds them is freed.
  if (wide != nullptr) {
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8Of(wide[i]));
    ::LocalFree(wide);
    return arguments;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

void installScreenPlatform() {
#ifdef _WIN32
  Platform screen = systemPlatform();
  screen.openPath = openWide;
  installPlatform(screen);
#endif
}

std::filesystem::path systemPath(const std::string& name) {
  // The u8string tells path that the text is UTF-8; from a plain std::string, Windows would read
  // it in the code page.
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8Name(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* openForWriting(const std::string& name) {
#ifdef _WIN32
  return ::_wfopen(systemPath(name).c_str(), L"wb");
#else
  return std::fopen(name.c_str(), "wb");
#endif
}

void removeFile(const std::string& name) {
  std::error_code error;
  std::filesystem::remove(systemPath(name), error);
}

bool standardErrorIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

void prepareStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, removeUnfinishedAndEnd);
#endif
  std::signal(SIGINT, removeUnfinishedAndEnd);
  std::signal(SIGTERM, removeUnfinishedAndEnd);
}

void rememberUnfinished(const std::string& name) {
  const std::filesystem::path::string_type system = systemPath(name).native();
  // A name that does not fit is left out whole, since a shortened one could name another file.
  // When every slot is taken the name is left out too.
  if (system.size() >= kNameBytes) return;
  std::lock_guard<std::mutex> guard(gUnfinishedMutex);
  for (size_t i = 0; i < kMostUnfinished; ++i) {
    if (gUnfinishedInUse[i] == 0) {
      // The name is copied, with its terminator, before the flag is raised, because the handler
      // uses any slot whose flag is set.
      std::memcpy(gUnfinished[i], system.c_str(),
                  (system.size() + 1) * sizeof(SystemChar));
      gUnfinishedInUse[i] = 1;
      return;
    }
  }
}

void forgetUnfinished(const std::string& name) {
  const std::filesystem::path::string_type system = systemPath(name).native();
  std::lock_guard<std::mutex> guard(gUnfinishedMutex);
  for (size_t i = 0; i < kMostUnfinished; ++i) {
    // The name is converted as in rememberUnfinished, so the same text matches. One slot is freed
    // per call, and a name that is not in the table changes nothing.
    if (gUnfinishedInUse[i] != 0 && system == gUnfinished[i]) {
      gUnfinishedInUse[i] = 0;
      return;
    }
  }
}

}  // namespace torvapex
