// The platform on Windows: the Win32 console program. Every call of the
// Windows API that the program makes is in this file.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "textio/platform.h"

// The project's version ("0.1"), from the build.
#ifndef TORVAPEX_VERSION
#error "TORVAPEX_VERSION is not defined"
#endif

namespace torvapex {

int windowsOpenFailureNumber(uint32_t systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
      return 53;
    case ERROR_PATH_NOT_FOUND:
      return 76;
    case ERROR_ACCESS_DENIED:  // a folder opened as a file gives this too
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return 70;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
      return 68;
    default:  // ERROR_INVALID_NAME included
      return 53;
  }
}

PlatformHandle openWindowsFile(const wchar_t* name, bool forWriting) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE file =
      forWriting
          ? ::CreateFileW(name, GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr)
          : ::CreateFileW(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                          nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return -windowsOpenFailureNumber(::GetLastError());
  }
  // Emptied only once the open has succeeded.
  if (forWriting && !::SetEndOfFile(file)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    return -windowsOpenFailureNumber(error);
  }
  return reinterpret_cast<PlatformHandle>(file);
}

int windowsTransferFailureNumber(uint32_t systemError) {
  return (systemError == ERROR_ACCESS_DENIED ||
          systemError == ERROR_LOCK_VIOLATION)
             ? 70
             : 75;
}

std::string windowsProgramFolderOf(const std::string& programPath) {
  const size_t cut = programPath.find_last_of("\\/:");
  if (cut == std::string::npos) return std::string();
  if (programPath[cut] == ':') return programPath.substr(0, cut + 1);
  // "C:\x.exe": the root "C:\", since "C:" is the drive's current folder.
  if (cut > 0 && programPath[cut - 1] == ':') {
    return programPath.substr(0, cut + 1);
  }
  // "\x.exe": the current drive's root.
  if (cut == 0) return programPath.substr(0, 1);
  return programPath.substr(0, cut);
}

bool windowsWideName(const std::string& name, uint32_t codePage,
                     std::wstring& wide) {
  wide.clear();
  if (name.empty()) return true;
  if (name.size() > static_cast<size_t>(INT32_MAX)) return false;
  const int length = static_cast<int>(name.size());
  // A few code pages (UTF-7, the ISO-2022 ones) refuse the flag: there every
  // byte sequence converts.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int count =
      ::MultiByteToWideChar(codePage, flags, name.data(), length, nullptr, 0);
  if (count == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    count =
        ::MultiByteToWideChar(codePage, flags, name.data(), length, nullptr, 0);
  }
  if (count <= 0) return false;
  wide.resize(static_cast<size_t>(count));
  return ::MultiByteToWideChar(codePage, flags, name.data(), length,
                               wide.data(), count) == count;
}

uint32_t windowsNameCodePage() {
  // GetConsoleCP gives 0 to a process without a console.
  const UINT console = ::GetConsoleCP();
  return console != 0 ? console : ::GetACP();
}

namespace {

// ReadFile and WriteFile take a 32-bit count; a console write is kept well
// below the size that older consoles refuse in one call.
constexpr DWORD kLargestTransfer = 1u << 30;
constexpr DWORD kLargestConsoleWrite = 16 * 1024;

HANDLE handleOf(PlatformHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// `name` as the wide text that the system's ...W functions take, from the
// code page in which the program was given it. False for a name that is not
// text of that code page, or that holds a NUL byte (the system would take it
// only up to the NUL and so name another file).
bool systemName(const std::string& name, std::wstring& wide) {
  if (name.find('\0') != std::string::npos) return false;
  return windowsWideName(name, windowsNameCodePage(), wide);
}

// The program's own names (the program folder) travel as UTF-8: they come
// from the system as wide text, and UTF-8 holds any of it.
std::string utf8Of(const std::wstring& wide) {
  if (wide.empty() || wide.size() > static_cast<size_t>(INT32_MAX)) {
    return std::string();
  }
  const int length = static_cast<int>(wide.size());
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length,
                                          nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string text(static_cast<size_t>(count), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), count,
                            nullptr, nullptr) != count) {
    return std::string();
  }
  return text;
}

PlatformHandle windowsOpen(const std::string& path, bool forWriting) {
  std::wstring name;
  if (!systemName(path, name)) {
    return -windowsOpenFailureNumber(ERROR_INVALID_NAME);
  }
  return openWindowsFile(name.c_str(), forWriting);
}

int64_t windowsRead(PlatformHandle handle, void* buffer, size_t size) {
  const DWORD asked =
      size > kLargestTransfer ? kLargestTransfer : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(handleOf(handle), buffer, asked, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // The end of a pipe (standard input read as a file) is a failure with
    // ERROR_BROKEN_PIPE.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return -windowsTransferFailureNumber(error);
  }
  return static_cast<int64_t>(got);
}

int windowsWrite(PlatformHandle handle, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD asked =
        size > kLargestTransfer ? kLargestTransfer : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(handleOf(handle), bytes, asked, &put, nullptr)) {
      return -windowsTransferFailureNumber(::GetLastError());
    }
    // Fewer bytes than asked: the disk is full.
    if (put < asked) return -windowsTransferFailureNumber(0);
    bytes += put;
    size -= put;
  }
  return 0;
}

int64_t windowsSize(PlatformHandle handle) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handleOf(handle), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

void windowsClose(PlatformHandle handle) { ::CloseHandle(handleOf(handle)); }

bool isConsole(DWORD which) {
  DWORD mode;
  return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

// The end of a pipe shows as a failure with ERROR_BROKEN_PIPE on Windows and as
// a read of 0 bytes under wine; a console gives 0 bytes for a Ctrl-Z at the
// start of a line. Every one of them is the end of the data.
size_t windowsReadInput(void* buffer, size_t size) {
  const DWORD asked =
      size > kLargestTransfer ? kLargestTransfer : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, asked, &got,
                  nullptr)) {
    return 0;
  }
  return got;
}

// Bytes as they are, with no conversion: the program writes its own line ends.
void writeAll(DWORD which, const void* data, size_t size) {
  const HANDLE stream = ::GetStdHandle(which);
  const DWORD largest =
      isConsole(which) ? kLargestConsoleWrite : kLargestTransfer;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD asked = size > largest ? largest : static_cast<DWORD>(size);
    DWORD put = 0;
    // A closed console or pipe: the output is lost.
    if (!::WriteFile(stream, bytes, asked, &put, nullptr) || put == 0) return;
    bytes += put;
    size -= put;
  }
}

void windowsWriteOutput(const void* data, size_t size) {
  writeAll(STD_OUTPUT_HANDLE, data, size);
}

void windowsWriteError(const void* data, size_t size) {
  writeAll(STD_ERROR_HANDLE, data, size);
}

bool windowsInputIsConsole() { return isConsole(STD_INPUT_HANDLE); }
bool windowsOutputIsConsole() { return isConsole(STD_OUTPUT_HANDLE); }

// On a console the command interpreter's own "cls" runs as a child in the same
// console and is waited for. A pipe or a file gets the form feed that the
// interpreter writes there on Windows (wine's writes nothing, so it is not
// started).
void windowsClearConsole() {
  if (!windowsOutputIsConsole()) {
    windowsWriteOutput("\f", 1);
    return;
  }
  std::string interpreter = "cmd.exe";
  const DWORD length = ::GetEnvironmentVariableA("COMSPEC", nullptr, 0);
  if (length > 1) {
    std::vector<char> value(length);
    const DWORD got =
        ::GetEnvironmentVariableA("COMSPEC", value.data(), length);
    if (got > 0 && got < length) interpreter.assign(value.data(), got);
  }
  std::string commandLine = "\"" + interpreter + "\" /c cls";
  std::vector<char> writable(commandLine.begin(), commandLine.end());
  writable.push_back('\0');
  STARTUPINFOA startup;
  ::ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  // An interpreter that cannot be started leaves the console as it was.
  if (!::CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &child)) {
    return;
  }
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
}

// A system-modal box without icon or owner, Yes the default button. A box that
// cannot be shown at all (0, or -1 as wine gives without a display) leaves the
// dialog to the console. Cancel (wine gives it for Escape; Windows never does
// for Yes and No) shows the box again.
DialogAnswer windowsMessageBox(const std::string& caption,
                               const std::string& text, bool yesNo) {
  const UINT style = (yesNo ? MB_YESNO : MB_OK) | MB_SYSTEMMODAL;
  for (;;) {
    const int answer =
        ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
    if (answer == 0 || answer == -1) return DialogAnswer::kUnavailable;
    if (!yesNo) return DialogAnswer::kOk;
    if (answer == IDYES) return DialogAnswer::kYes;
    if (answer == IDNO) return DialogAnswer::kNo;
  }
}

// In UTF-8 (utf8Of), which windowsChangeDirectory takes. A separator or a colon
// is never part of a longer UTF-8 sequence, so the cut works on its bytes.
std::string windowsProgramFolder(const char* argv0) {
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, name.data(),
                                           static_cast<DWORD>(name.size()));
    if (got == 0) break;
    if (got < name.size()) {
      return windowsProgramFolderOf(utf8Of(std::wstring(name.data(), got)));
    }
    if (name.size() >= 32768) break;  // longer than any path the system has
    name.resize(name.size() * 2);
  }
  // The C library's argv[0] is in the ANSI code page.
  std::wstring fallback;
  if (argv0 == nullptr || !windowsWideName(argv0, ::GetACP(), fallback)) {
    return std::string();
  }
  return windowsProgramFolderOf(utf8Of(fallback));
}

void windowsChangeDirectory(const std::string& path) {
  std::wstring name;
  if (path.empty() || path.find('\0') != std::string::npos ||
      !windowsWideName(path, CP_UTF8, name)) {
    return;
  }
  (void)::SetCurrentDirectoryW(name.c_str());
}

int64_t windowsNow() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    ::QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  const int64_t ticks = counter.QuadPart;
  // Split so that the product cannot overflow.
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void windowsSleep(int milliseconds) {
  ::Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
}

// At once: no static destructor, no exit handler and no library detach code
// runs (the clock thread may hold any lock). Every output byte has already been
// handed to the system; it closes the files.
void windowsEnd(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

// The console window shows the program and its version instead of the path
// of the exe (nothing happens without a console). A broken pipe already
// fails the write, so there is nothing else to set up.
void windowsPrepareProcess() {
  (void)::SetConsoleTitleA("TORVAPEX " TORVAPEX_VERSION);
}

PlatformHandle windowsStandardInputHandle() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  return reinterpret_cast<PlatformHandle>(input);
}

bool windowsHandleIdentity(PlatformHandle handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle),
                                    &information)) {
    return false;
  }
  identity.volume = information.dwVolumeSerialNumber;
  identity.file =
      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

bool windowsPathIdentity(const std::string& path, FileIdentity& identity) {
  std::wstring name;
  if (!systemName(path, name)) return false;
  // No access asked: only the file's information is read.
  const HANDLE file = ::CreateFileW(
      name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known =
      windowsHandleIdentity(reinterpret_cast<PlatformHandle>(file), identity);
  ::CloseHandle(file);
  return known;
}

const Platform kWindowsPlatform = {
    '\\',
    "\r\n",
    true,
    windowsOpen,
    windowsRead,
    windowsWrite,
    windowsSize,
    windowsClose,
    windowsReadInput,
    windowsWriteOutput,
    windowsWriteError,
    windowsInputIsConsole,
    windowsOutputIsConsole,
    windowsClearConsole,
    windowsMessageBox,
    windowsProgramFolder,
    windowsChangeDirectory,
    windowsNow,
    windowsSleep,
    windowsEnd,
    windowsStandardInputHandle,
    windowsPrepareProcess,
    windowsHandleIdentity,
    windowsPathIdentity,
};

}  // namespace

const Platform& windowsPlatform() { return kWindowsPlatform; }

const Platform& systemPlatform() { return kWindowsPlatform; }

}  // namespace torvapex
