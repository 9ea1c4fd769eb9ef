#include "support/fake_platform.h"

#include <algorithm>
#include <cstring>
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

FakePlatformState* gState = nullptr;
std::map<int, OpenHandle> gHandles;
int gNextHandle = 3;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

PlatformHandle fakeOpen(const std::string& path, bool forWriting) {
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
  ++gState->readCount;
  if (gState->readCount == gState->failReadNumber) return -gState->failReadWith;
  OpenHandle& open = gHandles.at(handle);
  const std::string& contents = gState->files[open.path];
  if (open.position >= contents.size()) return 0;
  const size_t count = std::min(size, contents.size() - open.position);
  std::memcpy(buffer, contents.data() + open.position, count);
  open.position += count;
  return static_cast<int64_t>(count);
}

int fakeWrite(PlatformHandle handle, const void* data, size_t size) {
  ++gState->writeCount;
  if (gState->writeCount == gState->failWriteNumber)
    return -gState->failWriteWith;
  OpenHandle& open = gHandles.at(handle);
  std::string& contents = gState->files[open.path];
  if (contents.size() < open.position + size) {
    contents.resize(open.position + size);
  }
  std::memcpy(contents.data() + open.position, data, size);
  open.position += size;
  return 0;
}

int64_t fakeSize(PlatformHandle handle) {
  return static_cast<int64_t>(gState->files[gHandles.at(handle).path].size());
}

void fakeClose(PlatformHandle handle) {
  if (gHandles.erase(handle)) --gState->openHandles;
}

size_t fakeReadInput(void* buffer, size_t size) {
  const std::string& input = gState->standardInput;
  if (gState->inputPosition >= input.size()) return 0;
  const size_t count = std::min(size, input.size() - gState->inputPosition);
  std::memcpy(buffer, input.data() + gState->inputPosition, count);
  gState->inputPosition += count;
  return count;
}

void fakeWriteOutput(const void* data, size_t size) {
  gState->standardOutput.append(static_cast<const char*>(data), size);
}

void fakeWriteError(const void* data, size_t size) {
  gState->standardError.append(static_cast<const char*>(data), size);
}

bool fakeInputIsTerminal() { return gState->inputIsTerminal; }
bool fakeOutputIsTerminal() { return gState->outputIsTerminal; }
void fakeClearConsole() {
  fakeWriteOutput(gState->outputIsTerminal ? "\x1b[H\x1b[2J\x1b[3J" : "\f",
                  gState->outputIsTerminal ? 11 : 1);
}
DialogAnswer fakeMessageBox(const std::string& caption, const std::string& text,
                            bool) {
  const size_t shown = gState->messageBoxesShown.size();
  if (shown >= gState->messageBoxAnswers.size()) {
    return DialogAnswer::kUnavailable;
  }
  gState->messageBoxesShown.push_back(caption + "|" + text);
  return gState->messageBoxAnswers[shown];
}
std::string fakeProgramFolder(const char*) { return "/program"; }
void fakeChangeDirectory(const std::string& path) {
  gState->currentDirectory = path;
}
int64_t fakeNow() { return gState->nowMilliseconds; }
void fakeSleep(int milliseconds) {
  gState->sleptMilliseconds += milliseconds;
  gState->nowMilliseconds += milliseconds;
}
void fakeEnd(int code) { throw ProcessEnded{code}; }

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
};

void resetProgramState() {
  // The clock thread reads the platform's clock, and a due refresh reads the
  // record of the test that armed the timer: neither may outlive the test.
  stopProgressClock();
  closeAllFiles();
  resetConsole();
  FailureState& failures = failureState();
  failures.pendingFailure = 0;
  failures.eventFlag.store(false);
  failures.dueWork = nullptr;
  failures.beforeProgramEnd = nullptr;
}

}  // namespace

ScopedFakePlatform::ScopedFakePlatform() {
  static FakePlatformState* state = nullptr;
  delete state;
  state = new FakePlatformState();
  gState = state;
  gHandles.clear();
  previous_ = installPlatform(kFakePlatform);
  resetProgramState();
}

ScopedFakePlatform::~ScopedFakePlatform() {
  resetProgramState();
  installPlatform(previous_);
}

FakePlatformState& ScopedFakePlatform::state() { return *gState; }

}  // namespace torvapex
