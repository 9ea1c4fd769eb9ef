#include "textio/failure.h"

#include <cstdlib>
#include <string>

#include "textio/console.h"
#include "textio/platform.h"
#include "textio/text_file.h"
#include "textio/text_pieces.h"

namespace torvapex {
namespace {

void writeError(const std::string& text) {
  platform().writeStandardError(text.data(), text.size());
}

// Writes the dialog's caption and text lines to standard error, each line
// ended as the console ends lines.
void writeConsoleDialog(const std::string& caption, const std::string& text) {
  const std::string lineEnd = platform().consoleLineEnd;
  std::string shown = lineEnd + caption + lineEnd;
  for (char c : text) {
    if (c == '\n') {
      shown += lineEnd;
    } else {
      shown += c;
    }
  }
  writeError(shown + lineEnd);
}

// The failure dialog: the platform's message box, or the console form where
// the system cannot show one. Returns true for Yes, false for No.
bool askToContinue(int32_t number, int32_t statementNumber) {
  flushConsole();
  const std::string caption = "Unhandled Error #" + std::to_string(number);
  const std::string text = "Line:" + std::to_string(statementNumber) + "\n" +
                           failureText(number) + "\nContinue?";
  const DialogAnswer answer = platform().showMessageBox(caption, text, true);
  if (answer == DialogAnswer::kYes) return true;
  if (answer != DialogAnswer::kUnavailable) return false;
  writeConsoleDialog(caption, text);
  for (;;) {
    writeError("Yes/No? ");
    std::string typed;
    if (!readInputLine(typed)) return false;
    typed = lowerCase(typed);
    if (typed.empty() || typed == "y" || typed == "yes") return true;
    if (typed == "n" || typed == "no") return false;
  }
}

}  // namespace

void raiseFailure(int32_t number) {
  FailureState& state = failureState();
  if (state.pendingFailure != 0) return;
  state.pendingFailure = number <= 0 ? kIllegalFunctionCall : number;
  raiseEventFlag();
}

void handleStepEvent(int32_t statementNumber) {
  FailureState& state = failureState();
  state.eventFlag.store(false, std::memory_order_relaxed);
  if (state.pendingFailure == 0) {
    if (state.dueWork != nullptr) state.dueWork();
    return;
  }
  if (!askToContinue(state.pendingFailure, statementNumber)) endProgram();
  state.pendingFailure = 0;
  // A refresh that fell due before the failure was reported is started at the
  // next step end: the clock does not mark a timer that is already due a second
  // time.
  if (state.dueWork != nullptr) raiseEventFlag();
}

const char* failureText(int32_t number) {
  switch (number) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOverflow:
      return "Overflow";
    case kSubscriptOutOfRange:
      return "Subscript out of range";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kBadFileMode:
      return "Bad file mode";
    case kFileAlreadyOpen:
      return "File already open";
    case kInputPastEndOfFile:
      return "Input past end of file";
    case kDeviceUnavailable:
      return "Device unavailable";
    case kPermissionDenied:
      return "Permission denied";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

void failCritically(const std::string& text, const std::string& caption) {
  flushConsole();
  if (platform().showMessageBox(caption, text, false) ==
      DialogAnswer::kUnavailable) {
    writeConsoleDialog(caption, text);
    writeError("OK? ");
    std::string answer;
    (void)readInputLine(answer);
  }
  platform().endProcess(0);
  std::abort();
}

void endProgram() {
  FailureState& state = failureState();
  if (state.beforeProgramEnd != nullptr) state.beforeProgramEnd();
  state.pendingFailure = 0;
  closeAllFiles();
  flushConsole();
  platform().endProcess(0);
  std::abort();
}

}  // namespace torvapex
