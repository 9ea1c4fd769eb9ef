// Run-time failures: a failing operation records a numbered failure here and
// returns; the rest of its step is skipped, and the step-end check shows the
// failure dialog on the console and either goes on with the next step (Yes) or
// ends the program (No).
//
// Thread behaviour: the progress clock thread may only raise `eventFlag`
// (through raiseEventFlag); every other field and function belongs to the
// program's thread.

#ifndef TORVAPEX_TEXTIO_FAILURE_H_
#define TORVAPEX_TEXTIO_FAILURE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace torvapex {

// The failure numbers the program raises.
inline constexpr int32_t kIllegalFunctionCall = 5;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kBadFileNameOrNumber = 52;
inline constexpr int32_t kFileNotFound = 53;
inline constexpr int32_t kBadFileMode = 54;
inline constexpr int32_t kFileAlreadyOpen = 55;
inline constexpr int32_t kInputPastEndOfFile = 62;
inline constexpr int32_t kDeviceUnavailable = 68;
inline constexpr int32_t kPermissionDenied = 70;
inline constexpr int32_t kPathFileAccessError = 75;
inline constexpr int32_t kPathNotFound = 76;

struct FailureState {
  // 32-bit number of the failure waiting to be reported; 0 when none is
  // pending.
  int32_t pendingFailure = 0;
  // Raised by raiseFailure and by the progress clock; cleared by endOfStep.
  std::atomic<bool> eventFlag{false};
  // Work to run at a step end when the flag is raised and no failure is pending
  // (the progress display's due refresh); null for none.
  void (*dueWork)() = nullptr;
  // Run once before the files are closed when the user ends the program (stops
  // the progress clock thread); null for none.
  void (*beforeProgramEnd)() = nullptr;
};

// The program's one failure state (constant-initialised, so that the checks
// after every step cost one load).
inline FailureState& failureState() {
  static constinit FailureState state;
  return state;
}

// Records failure `number` (a number <= 0 becomes 5) unless one is already
// pending, and raises the event flag. Changes failureState().
void raiseFailure(int32_t number);

// True while a failure is pending: operations then return at once without
// effect.
inline bool failurePending() { return failureState().pendingFailure != 0; }

// Raises the event flag. Safe from the clock thread.
inline void raiseEventFlag() {
  failureState().eventFlag.store(true, std::memory_order_release);
}

// The slow part of endOfStep; call endOfStep instead.
void handleStepEvent(int32_t statementNumber);

// The step-end check, after every step with that step's statement number
// (32-bit). Costs one relaxed atomic load when nothing is due. With a failure
// pending it shows the failure dialog: Yes clears the failure and returns, No
// ends the program (the clock stopped, every open file closed, exit code 0).
// Otherwise runs the due work.
inline void endOfStep(int32_t statementNumber) {
  if (!failureState().eventFlag.load(std::memory_order_relaxed)) return;
  handleStepEvent(statementNumber);
}

// The fixed text of failure `number` ("Unprintable error" for an unknown
// number).
const char* failureText(int32_t number);

// Shows the critical dialog (`caption`, `text`, OK) and ends the process with
// exit code 0. Does not return.
[[noreturn]] void failCritically(const std::string& text,
                                 const std::string& caption);

// Ends the program as after No in a failure dialog: runs beforeProgramEnd,
// closes every open file and ends the process with exit code 0.
[[noreturn]] void endProgram();

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_FAILURE_H_
