/*
 * Runs the program's platform calls against strings and maps in memory and lets a test make chosen
 * calls fail. The functions at the top fill one table, which a scope object installs in its
 * constructor and takes out again in its destructor. They share one global state, where the test
 * puts files, input and faults and later reads output and counters. An open yields a handle that
 * leads to a path and a position, and reads and writes go through it to the stored contents.
 * Failures travel back as negative numbers.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "report/progress_display.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

struct OpenHandle {
  std::string path;
  size_t position = 0;
};

// Borrowed from the static pointer in the ScopedFakePlatform constructor, and therefore null until
// the first scope is built.
FakePlatformState* gState = nullptr;
std::map<int, OpenHandle> gHandles;
// Not reset between scopes, so a handle kept from an earlier test never matches a newer file.
int gNextHandle = 3;

// Counts a call of `kind`; true when it is one chosen to fail.
bool countCall(CallKind kind) {
  const int number = ++gState->calls[static_cast<size_t>(kind)];
  const CallFault& fault = gState->fault;
  // With callNumber 3, a persistent fault hits calls 3, 4, 5 and so on, while a single one hits
  // call 3 alone. The count goes up whether or not a fault is set.
  if (fault.kind != kind || fault.callNumber == 0 ||
      (fault.persistent ? number < fault.callNumber
                        : number != fault.callNumber)) {
    return false;
  }
  gState->faultMet = true;
  return true;
}

// "out/a.csv" gives "out". Both "a.csv" and "/a.csv" give an empty string, which fakeOpen takes as
// a folder that exists.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The checks run in a fixed order: the counted fault, the failure set for this path, a path that
// is a folder, then the file itself. A missing folder gives 76 in either mode, and a missing file
// gives 53 only when reading.
PlatformHandle fakeOpen(const std::string& path, bool forWriting) {
  if (countCall(CallKind::kOpen)) return -gState->fault.failureNumber;
  auto failure = gState->openFailures.find(path);
  if (failure != gState->openFailures.end()) return -failure->second;
  if (gState->directories.count(path)) return -70;
  auto file = gState->files.find(path);
  if (file == gState->files.end()) {
    const std::string folder = folderOf(path);
    const bool folderExists =
        folder.empty() || folder == "." || gState->directories.count(folder);
    if (!folderExists) return -76;
    if (!forWriting) return -53;
    // Indexing the map creates the empty file at once, so it exists even if nothing is written to
    // it.
    gState->files[path];
  } else if (forWriting) {
    file->second.clear();
  }
  const int handle = gNextHandle++;
  gHandles[handle] = OpenHandle{path, 0};
  ++gState->openHandles;
  return handle;
}

int64_t fakeRead(PlatformHandle handle, void* buffer, size_t size) {
  // Both counters advance before either switch is tested, so they stay in step. The older switch
  // is tested first and wins when both choose the same call.
  const bool faulty = countCall(CallKind::kRead);
  ++gState->readCount;
  if (gState->readCount == gState->failReadNumber) return -gState->failReadWith;
  if (faulty && gState->fault.mode == FaultMode::kFail) {
    return -gState->fault.failureNumber;
  }
  if (faulty && gState->fault.mode == FaultMode::kShort) size = 1;
  OpenHandle& open = gHandles.at(handle);
  const std::string& contents = gState->files[open.path];
  // The file may have become shorter than this handle's position. Without this test the unsigned
  // subtraction below would wrap round to a huge count.
  if (open.position >= contents.size()) return 0;
  const size_t count = std::min(size, contents.size() - open.position);
  std::memcpy(buffer, contents.data() + open.position, count);
  open.position += count;
  // The cut comes after the copy, so this read keeps its bytes and later ones see the shorter
  // file. The minimum keeps a large shrinkTo from growing the file.
  if (gState->readCount == gState->shrinkAfterRead) {
    std::string& shrunk = gState->files[gState->shrinkPath];
    shrunk.resize(std::min(shrunk.size(), gState->shrinkTo));
  }
  return static_cast<int64_t>(count);
}

int fakeWrite(PlatformHandle handle, const void* data, size_t size) {
  const bool faulty = countCall(CallKind::kWrite);
  ++gState->writeCount;
  if (gState->writeCount == gState->failWriteNumber)
    return -gState->failWriteWith;
  if (faulty && gState->fault.mode == FaultMode::kFail) {
    return -gState->fault.failureNumber;
  }
  // A short write stores the first half and reports the rest as failed.
  const bool shortWrite = faulty && gState->fault.mode == FaultMode::kShort;
  if (shortWrite) size /= 2;
  OpenHandle& open = gHandles.at(handle);
  std::string& contents = gState->files[open.path];
  // If the file was emptied through another open, the gap before this position is filled with zero
  // bytes.
  if (contents.size() < open.position + size) {
    contents.resize(open.position + size);
  }
  std::memcpy(contents.data() + open.position, data, size);
  open.position += size;
  return shortWrite ? -75 : 0;
}

int64_t fakeSize(PlatformHandle handle) {
  // Any fault mode gives -1 here, since the mode is not looked at.
  if (countCall(CallKind::kSize)) return -1;
  return static_cast<int64_t>(gState->files[gHandles.at(handle).path].size());
}

void fakeClose(PlatformHandle handle) {
  countCall(CallKind::kClose);
  // Closing an unknown or already closed handle leaves openHandles unchanged.
  if (gHandles.erase(handle)) --gState->openHandles;
}

size_t fakeReadInput(void* buffer, size_t size) {
  // The position does not move, so after a single fault the next call delivers the input that was
  // waiting.
  if (countCall(CallKind::kStandardInput)) return 0;
  const std::string& input = gState->standardInput;
  if (gState->inputPosition >= input.size()) return 0;
  const size_t count = std::min(size, input.size() - gState->inputPosition);
  std::memcpy(buffer, input.data() + gState->inputPosition, count);
  gState->inputPosition += count;
  return count;
}

void fakeWriteOutput(const void* data, size_t size) {
  // The result is dropped: a fault chosen for this kind is counted and marked as met, but the text
  // is still stored.
  countCall(CallKind::kStandardOutput);
  gState->standardOutput.append(static_cast<const char*>(data), size);
}

void fakeWriteError(const void* data, size_t size) {
  countCall(CallKind::kStandardError);
  gState->standardError.append(static_cast<const char*>(data), size);
}

bool fakeInputIsTerminal() {
  countCall(CallKind::kTerminalTest);
  return gState->inputIsTerminal;
}
bool fakeOutputIsTerminal() {
  countCall(CallKind::kTerminalTest);
  return gState->outputIsTerminal;
}
void fakeClearConsole() {
  countCall(CallKind::kClear);
  // The terminal form is three escape sequences of 3, 4 and 4 bytes, which makes the 11.
  gState->standardOutput.append(
      gState->outputIsTerminal ? "\x1b[H\x1b[2J\x1b[3J" : "\f",
      gState->outputIsTerminal ? 11 : 1);
}
DialogAnswer fakeMessageBox(const std::string& caption, const std::string& text,
                            bool) {
  countCall(CallKind::kMessageBox);
  // The number of boxes shown so far is also the index of the next answer. A box that finds no
  // answer left is not recorded.
  const size_t shown = gState->messageBoxesShown.size();
  if (shown >= gState->messageBoxAnswers.size()) {
    return DialogAnswer::kUnavailable;
  }
  gState->messageBoxesShown.push_back(caption + "|" + text);
  return gState->messageBoxAnswers[shown];
}
std::string fakeProgramFolder(const char*) {
  countCall(CallKind::kProgramFolder);
  return "/program";
}
void fakeChangeDirectory(const std::string& path) {
  countCall(CallKind::kChangeDirectory);
  gState->currentDirectory = path;
}
int64_t fakeNow() { return gState->nowMilliseconds; }
// Returns at once and moves the clock forward instead, so code that waits for a time to pass gets
// there without delay.
void fakeSleep(int milliseconds) {
  gState->sleptMilliseconds += milliseconds;
  gState->nowMilliseconds += milliseconds;
}
void fakeEnd(int code) {
  countCall(CallKind::kEndProcess);
  // The exception keeps control from returning to the caller, as a real end of the process would,
  // and leaves the state readable.
  throw ProcessEnded{code};
}

// The fake's standard input is not a file.
PlatformHandle fakeStandardInputHandle() { return -1; }

// A file's identity is its path, or the path that `links` names for it.
FileIdentity identityOfPath(const std::string& path) {
  const auto link = gState->links.find(path);
  // One link is followed, not a chain. Two paths with the same target hash alike and so count as
  // one file.
  const std::string& target = link == gState->links.end() ? path : link->second;
  FileIdentity identity;
  identity.volume = 1;
  identity.file = std::hash<std::string>()(target);
  return identity;
}

bool fakeHandleIdentity(PlatformHandle handle, FileIdentity& identity) {
  const auto open = gHandles.find(static_cast<int>(handle));
  if (open == gHandles.end()) return false;
  identity = identityOfPath(open->second.path);
  return true;
}

bool fakePathIdentity(const std::string& path, FileIdentity& identity) {
  const auto link = gState->links.find(path);
  const std::string& target = link == gState->links.end() ? path : link->second;
  // The link's target has to exist as a file, whereas the identity of an open handle is given
  // without looking the file up.
  if (gState->files.count(target) == 0) return false;
  identity = identityOfPath(path);
  return true;
}

// The entries are matched by position, so they must keep the order in which Platform declares its
// members.
const Platform kFakePlatform = {
    '/',
    "\n",
    false,
    fakeOpen,
    fakeRead,
    fakeWrite,
    fakeSize,
    fakeClose,
    fakeReadInput,
    fakeWriteOutput,
    fakeWriteError,
    fakeInputIsTerminal,
    fakeOutputIsTerminal,
    fakeClearConsole,
    fakeMessageBox,
    fakeProgramFolder,
    fakeChangeDirectory,
    fakeNow,
    fakeSleep,
    fakeEnd,
    fakeStandardInputHandle,
    nullptr,
    fakeHandleIdentity,
    fakePathIdentity,
};

void resetProgramState(bool keepClockThread) {
  // The clock thread reads the platform's clock, and a due refresh reads the
  // record of the test that armed the timer: neither may outlive the test.
  if (!keepClockThread) stopProgressClock();
  closeAllFiles();
  resetConsole();
  FailureState& failures = failureState();
  // Clearing the callbacks as well keeps work set up by one test from running in the next.
  failures.pendingFailure = 0;
  failures.eventFlag.store(false);
  failures.dueWork = nullptr;
  failures.beforeProgramEnd = nullptr;
}

}  // namespace

const char* callKindName(CallKind kind) {
  switch (kind) {
    case CallKind::kOpen:
      return "Open";
    case CallKind::kRead:
      return "Read";
    case CallKind::kWrite:
      return "Write";
    case CallKind::kSize:
      return "Size";
    case CallKind::kClose:
      return "Close";
    case CallKind::kStandardInput:
      return "StandardInput";
    case CallKind::kStandardOutput:
      return "StandardOutput";
    case CallKind::kStandardError:
      return "StandardError";
    case CallKind::kTerminalTest:
      return "TerminalTest";
    case CallKind::kClear:
      return "Clear";
    case CallKind::kMessageBox:
      return "MessageBox";
    case CallKind::kProgramFolder:
      return "ProgramFolder";
    case CallKind::kChangeDirectory:
      return "ChangeDirectory";
    case CallKind::kEndProcess:
      return "EndProcess";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

ScopedFakePlatform::ScopedFakePlatform(bool keepClockThread)
    : keepClockThread_(keepClockThread) {
  // The state outlives its scope and is deleted when the next one is built, so a reference from
  // state() must not be kept beyond that point.
  static FakePlatformState* state = nullptr;
  delete state;
  state = new FakePlatformState();
  gState = state;
  gHandles.clear();
  previous_ = installPlatform(kFakePlatform);
  resetProgramState(keepClockThread_);
}

ScopedFakePlatform::~ScopedFakePlatform() {
  // The reset comes before the previous platform returns, so any platform call it makes still
  // reaches the fake.
  resetProgramState(keepClockThread_);
  installPlatform(previous_);
}

FakePlatformState& ScopedFakePlatform::state() { return *gState; }

}  // namespace torvapex
