// An in-memory platform for tests: files held as strings, scripted standard
// input, captured standard output and error, a settable clock, a count of the
// calls of each kind, and switches that make the Nth call of a kind fail in a
// chosen way, once or from then on (the older read and write switches still
// work beside it).

#ifndef TORVAPEX_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define TORVAPEX_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "textio/platform.h"

namespace torvapex {

// Thrown by the fake's endProcess, so a test can see the program end.
struct ProcessEnded {
  int code;
};

// The kinds of platform call the fake counts. The clock calls are not
// counted: the progress clock thread makes them too.
enum class CallKind {
  kOpen,
  kRead,
  kWrite,
  kSize,
  kClose,
  kStandardInput,
  kStandardOutput,
  kStandardError,
  kTerminalTest,
  kClear,
  kMessageBox,
  kProgramFolder,
  kChangeDirectory,
  kEndProcess,
};
inline constexpr int kCallKinds = 14;

// How the chosen call fails.
enum class FaultMode {
  // An open is refused, a read or write fails, with `failureNumber`; nothing
  // is opened, read or written.
  kFail,
  // A read delivers one byte (fewer than asked, not a failure); a write stores
  // the first half of its bytes and fails with 75.
  kShort,
  // A size: the system cannot give it (-1).
  kUnknown,
  // Standard input: its end (0 bytes).
  kEnd,
};

// Makes call `callNumber` (counted from 1 per kind; 0 for none) of `kind` fail
// as `mode` says; with `persistent`, that call and every later one of its kind.
struct CallFault {
  CallKind kind = CallKind::kOpen;
  int callNumber = 0;
  FaultMode mode = FaultMode::kFail;
  int failureNumber = 75;
  bool persistent = false;
};

const char* callKindName(CallKind kind);

struct FakePlatformState {
  std::map<std::string, std::string> files;  // path -> contents
  std::set<std::string> directories;         // paths that are folders
  // path -> failure number that opening it gives (either mode)
  std::map<std::string, int> openFailures;
  // path -> the path whose file it names too, for the files' identity only (a
  // link: reading and writing still go by the path).
  std::map<std::string, std::string> links;

  std::string standardInput;
  size_t inputPosition = 0;
  std::string standardOutput;
  std::string standardError;
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;

  // Answers the message box gives, in order; once they are used up (or when
  // none are given) the box is unavailable and the dialog falls back to the
  // console. Every box shown is recorded as "caption|text".
  std::vector<DialogAnswer> messageBoxAnswers;
  std::vector<std::string> messageBoxesShown;

  int64_t nowMilliseconds = 0;
  int sleptMilliseconds = 0;
  std::string currentDirectory;

  // Fail the Nth read / write (counted from 1 over all files; 0 for never) with
  // the given failure number.
  int failReadNumber = 0;
  int failReadWith = 75;
  int failWriteNumber = 0;
  int failWriteWith = 75;
  int readCount = 0;
  int writeCount = 0;
  // Right after read number `shrinkAfterRead` (counted as readCount; 0 for
  // never) has taken its bytes, file `shrinkPath` is cut to `shrinkTo` bytes:
  // another program truncates the file while it is read ahead.
  int shrinkAfterRead = 0;
  std::string shrinkPath;
  size_t shrinkTo = 0;
  int openHandles = 0;  // handles open now

  // The general switch, and the calls made so far of each kind.
  CallFault fault;
  bool faultMet = false;  // the chosen call has been made
  std::array<int, kCallKinds> calls{};
  int callsOf(CallKind kind) const { return calls[static_cast<size_t>(kind)]; }
};

// Installs the fake for the life of the object and restores the previous
// platform; also resets the console, the failure state and the file table.
class ScopedFakePlatform {
 public:
  ScopedFakePlatform() : ScopedFakePlatform(false) {}
  // With `keepClockThread` the progress clock thread is left running across
  // scopes (starting one costs more than a whole fuzz input): the caller then
  // switches the run's timer off before the scope ends, so that the idle
  // thread never reads the clock of a platform that is gone.
  explicit ScopedFakePlatform(bool keepClockThread);
  ~ScopedFakePlatform();
  ScopedFakePlatform(const ScopedFakePlatform&) = delete;
  ScopedFakePlatform& operator=(const ScopedFakePlatform&) = delete;

  FakePlatformState& state();

 private:
  Platform previous_;
  bool keepClockThread_;
};

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_FAKE_PLATFORM_H_
