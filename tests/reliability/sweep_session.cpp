#include "reliability/sweep_session.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>

#include "driver/program_flow.h"
#include "support/gzip_maker.h"
#include "textio/console.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// The typed answers: run 1 confirms the defaults; run 2 edits the output
// name, the bins and the second enzyme; run 3 reads an empty input (whose end
// test asks the file's size). Each run: "y" at the review, Enter to start,
// Enter at the finish. Then the input ends at the review screen, which ends
// the program with exit code 0.
constexpr char kScript[] =
    "y\n\n\n"
    "\n"                // edit
    "\n\nsecond.csv\n"  // directory, input kept; output
    "7\n30\n"           // bin size, maximum
    "\n"                // enzyme count kept
    "\n\n\n"            // enzyme 1 kept
    "MseI\nTTAA\n1\n"   // enzyme 2
    "y\n\n\n"
    "\n"                  // edit
    "\nempty.fa\n"        // directory kept; input
    "third.csv\n"         // output
    "\n\n\n\n\n\n\n\n\n"  // everything else kept
    "y\n\n\n";
// The fourth run: the genome compressed.
constexpr char kCompressedScript[] =
    "\n"                  // edit
    "\ngenome.fa.gz\n"    // directory kept; input
    "fourth.csv\n"        // output
    "\n\n\n\n\n\n\n\n\n"  // everything else kept
    "y\n\n\n";

// A whole session makes some 3,000 calls; this many means it would not end.
constexpr long kCallBudget = 400000;

struct SessionContext {
  const SessionOptions* options = nullptr;
  SessionOutcome* outcome = nullptr;
  FakePlatformState* fake = nullptr;
  Platform inner;
  long calls = 0;
  size_t answeredErrorSize = 0;
  std::map<PlatformHandle, std::string> paths;
  std::map<PlatformHandle, uint64_t> readsOn;
};
SessionContext gContext;

struct SessionHang {};

// Held over every call into the fake: its own allocations are the system's,
// not the program's. Also counts the call against the budget.
class InPlatform {
 public:
  InPlatform() {
    if (++gContext.calls > kCallBudget) throw SessionHang{};
    if (gContext.options->allocationCounting != nullptr) {
      gContext.options->allocationCounting(false);
    }
  }
  ~InPlatform() {
    if (gContext.options->allocationCounting != nullptr) {
      gContext.options->allocationCounting(true);
    }
  }
  InPlatform(const InPlatform&) = delete;
  InPlatform& operator=(const InPlatform&) = delete;
};

void logCall(CallKind kind, PlatformHandle handle, uint64_t offset,
             size_t size) {
  if (!gContext.options->logCalls) return;
  auto path = gContext.paths.find(handle);
  gContext.outcome->log.push_back(CallRecord{
      kind, path == gContext.paths.end() ? "" : path->second, offset, size});
}

// Only the clean session, which logs its calls, tracks the files' paths and
// the reports' sizes; the others pass straight through.
PlatformHandle wrapOpen(const std::string& path, bool forWriting) {
  InPlatform in;
  if (!gContext.options->logCalls) {
    return gContext.inner.openPath(path, forWriting);
  }
  gContext.outcome->log.push_back(CallRecord{CallKind::kOpen, path, 0, 0});
  const PlatformHandle handle = gContext.inner.openPath(path, forWriting);
  if (handle >= 0) {
    gContext.paths[handle] = path;
    gContext.readsOn[handle] = 0;
  }
  return handle;
}

int64_t wrapRead(PlatformHandle handle, void* buffer, size_t size) {
  InPlatform in;
  if (gContext.options->logCalls) {
    logCall(CallKind::kRead, handle, gContext.readsOn[handle]++, size);
  }
  return gContext.inner.readBytes(handle, buffer, size);
}

int wrapWrite(PlatformHandle handle, const void* data, size_t size) {
  InPlatform in;
  if (gContext.options->logCalls) {
    auto path = gContext.paths.find(handle);
    const uint64_t offset = path == gContext.paths.end()
                                ? 0
                                : gContext.fake->files[path->second].size();
    logCall(CallKind::kWrite, handle, offset, size);
  }
  return gContext.inner.writeBytes(handle, data, size);
}

int64_t wrapSize(PlatformHandle handle) {
  InPlatform in;
  if (gContext.options->logCalls) logCall(CallKind::kSize, handle, 0, 0);
  return gContext.inner.fileSize(handle);
}

void wrapClose(PlatformHandle handle) {
  InPlatform in;
  gContext.inner.closeHandle(handle);
}

bool endsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() &&
         std::string_view(text).substr(text.size() - end.size()) == end;
}

// One line per read: the next line of the script, or the answer of the
// dialog that waits (its prompt ends standard error and is not answered yet).
size_t wrapReadInput(void* buffer, size_t size) {
  InPlatform in;
  if (gContext.options->logCalls) {
    gContext.outcome->log.push_back(
        CallRecord{CallKind::kStandardInput, "", 0, size});
  }
  FakePlatformState& fake = *gContext.fake;
  const std::string& errors = fake.standardError;
  const bool critical = endsWith(errors, "OK? ");
  if (errors.size() > gContext.answeredErrorSize &&
      (critical || endsWith(errors, "Yes/No? "))) {
    SessionOutcome& outcome = *gContext.outcome;
    const bool yes = outcome.answersGiven < gContext.options->yesAnswers;
    const std::string answer = critical ? "\n" : yes ? "y\n" : "n\n";
    ++outcome.answersGiven;
    gContext.answeredErrorSize = errors.size();
    outcome.outputAtLastAnswer = fake.standardOutput.size();
    fake.standardInput.insert(fake.inputPosition, answer);
  }
  const size_t lineEnd = fake.standardInput.find('\n', fake.inputPosition);
  const size_t line = lineEnd == std::string::npos
                          ? fake.standardInput.size() - fake.inputPosition
                          : lineEnd + 1 - fake.inputPosition;
  return gContext.inner.readStandardInput(buffer, std::min(size, line));
}

// The other calls only pass through.
template <auto Member>
struct PassThrough;
template <typename Result, typename... Arguments,
          Result (*Platform::*Member)(Arguments...)>
struct PassThrough<Member> {
  static Result call(Arguments... arguments) {
    InPlatform in;
    return (gContext.inner.*Member)(arguments...);
  }
};

Platform wrappedPlatform(const Platform& inner) {
  Platform wrapped = inner;
  wrapped.openPath = wrapOpen;
  wrapped.readBytes = wrapRead;
  wrapped.writeBytes = wrapWrite;
  wrapped.fileSize = wrapSize;
  wrapped.closeHandle = wrapClose;
  wrapped.readStandardInput = wrapReadInput;
  wrapped.writeStandardOutput =
      PassThrough<&Platform::writeStandardOutput>::call;
  wrapped.writeStandardError = PassThrough<&Platform::writeStandardError>::call;
  wrapped.standardInputIsTerminal =
      PassThrough<&Platform::standardInputIsTerminal>::call;
  wrapped.standardOutputIsTerminal =
      PassThrough<&Platform::standardOutputIsTerminal>::call;
  wrapped.clearConsole = PassThrough<&Platform::clearConsole>::call;
  wrapped.showMessageBox = PassThrough<&Platform::showMessageBox>::call;
  wrapped.programFolder = PassThrough<&Platform::programFolder>::call;
  wrapped.changeDirectory = PassThrough<&Platform::changeDirectory>::call;
  wrapped.endProcess = PassThrough<&Platform::endProcess>::call;
  // The clock calls come from the clock thread too: left as they are.
  return wrapped;
}

}  // namespace

const std::vector<std::string>& sessionGenomeLines() {
  // Three records with lower case, an empty line (which drops the carried
  // text), sites split over lines, and a last line without a line end.
  static const std::vector<std::string> lines = {
      ">rec1 first record",
      "CATGAAAAAATTCCGGCATGcatg",
      "aattAATTCATGAACTTAAGGCATG",
      "",
      "TTAATTAACATGCC",
      ">rec2",
      "GGGCATGAATTAATTCCCATGCATG",
      "TTAAcatgaatt",
      ">rec3 last ",
      "CATGCATGAATTTTAATTGGCCAATTCATGTT",
      "AATTAATTAATT",
  };
  return lines;
}

std::string sessionGenomeFile(const std::vector<std::string>& lines) {
  // CR LF, LF, CR and LF CR in turn; the last line has no line end.
  static const char* const kEnds[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string file;
  for (size_t i = 0; i < lines.size(); ++i) {
    file += lines[i];
    if (i + 1 < lines.size()) file += kEnds[i % 4];
  }
  return file;
}

SessionOutcome runSession(const SessionOptions& options) {
  SessionOutcome outcome;
  {
    ScopedFakePlatform fake;
    FakePlatformState& state = fake.state();
    const std::string genome = sessionGenomeFile(
        options.genome != nullptr ? *options.genome : sessionGenomeLines());
    state.files[kGenomePath] = genome;
    state.files[kEmptyInputPath] = "";
    state.standardInput = kScript;
    if (options.compressedRun) {
      state.files[kCompressedPath] = gzipMembers(genome, {genome.size() / 2});
      state.standardInput += kCompressedScript;
    }
    state.fault = options.fault;
    setReadBlockSize(kSessionReadBlock);

    gContext = SessionContext();
    gContext.options = &options;
    gContext.outcome = &outcome;
    gContext.fake = &state;
    gContext.inner = platform();
    installPlatform(wrappedPlatform(gContext.inner));
    if (options.allocationCounting != nullptr) options.allocationCounting(true);
    try {
      runProgram("/program/torvapex");
    } catch (const ProcessEnded& end) {
      outcome.ending = Ending::kEnded;
      outcome.exitCode = end.code;
    } catch (const SessionHang&) {
      outcome.ending = Ending::kHang;
    } catch (const std::exception& thrown) {
      outcome.exception = thrown.what();
    } catch (...) {
      outcome.exception = "an unknown exception";
    }
    if (options.allocationCounting != nullptr) {
      options.allocationCounting(false);
    }
    installPlatform(gContext.inner);
    setReadBlockSize(kDefaultReadBlockSize);
    outcome.files = state.files;
    outcome.standardOutput = state.standardOutput;
    outcome.standardError = state.standardError;
    outcome.openHandles = state.openHandles;
    outcome.faultMet = state.faultMet;
    outcome.calls = state.calls;
    outcome.dialogs = parseDialogs(outcome.standardError);
    gContext = SessionContext();
  }
  return outcome;
}

std::vector<ShownDialog> parseDialogs(const std::string& errors) {
  std::vector<ShownDialog> dialogs;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = errors.find('\n', start);
    pieces.push_back(errors.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  size_t at = 0;
  if (errors.empty()) return dialogs;
  if (pieces[0].empty()) {
    at = 1;
  } else {
    dialogs.push_back(ShownDialog{"?", pieces, ""});
    return dialogs;
  }
  while (at < pieces.size()) {
    ShownDialog dialog;
    dialog.caption = pieces[at++];
    for (; at < pieces.size(); ++at) {
      const std::string& piece = pieces[at];
      if (piece == "Yes/No? " || piece == "OK? ") {
        dialog.prompt = piece;
        ++at;
        break;
      }
      dialog.lines.push_back(piece);
    }
    dialogs.push_back(dialog);
  }
  return dialogs;
}

std::string expectedFailureText(int number) {
  switch (number) {
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 62:
      return "Input past end of file";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return "(not a failure of file access)";
  }
}

std::vector<ReportStep> reportSteps(const std::string& report) {
  std::vector<ReportStep> steps;
  std::vector<std::string> lines;
  for (size_t start = 0; start < report.size();) {
    const size_t end = report.find("\r\n", start);
    if (end == std::string::npos) return {};
    lines.push_back(report.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() != 7) return {};
  auto add = [&steps](int statement, std::vector<std::string> items) {
    steps.push_back(ReportStep{statement, std::move(items)});
  };
  // The cells after a label: ",v " pieces split at the commas.
  auto cells = [](std::string_view rest) {
    std::vector<std::string> found;
    while (!rest.empty() && rest[0] == ',') {
      const size_t next = rest.find(',', 1);
      found.emplace_back(rest.substr(1, next == std::string_view::npos
                                            ? std::string_view::npos
                                            : next - 1));
      rest = next == std::string_view::npos ? std::string_view()
                                            : rest.substr(next);
    }
    return found;
  };

  // Line 1: the label, " , " and a name per enzyme, ", enzyme(s)".
  const std::string label1 =
      "Fragment size distribution for double digest with: ";
  const std::string close1 = ", enzyme(s)";
  if (lines[0].rfind(label1, 0) != 0 || !endsWith(lines[0], close1)) return {};
  add(370, {label1});
  std::string_view names(lines[0]);
  names =
      names.substr(label1.size(), names.size() - label1.size() - close1.size());
  while (!names.empty()) {
    if (names.substr(0, 3) != " , ") return {};
    names.remove_prefix(3);
    const size_t next = names.find(" , ");
    add(372, {" , ", std::string(names.substr(0, next))});
    names = next == std::string_view::npos ? std::string_view()
                                           : names.substr(next);
  }
  add(374, {close1 + "\r\n"});

  // Line 2: the label, a cell per regular bin, the overflow cell.
  const std::string label2 = "Categories: ";
  if (lines[1].rfind(label2, 0) != 0) return {};
  add(376, {label2});
  std::vector<std::string> categories =
      cells(std::string_view(lines[1]).substr(label2.size()));
  if (categories.empty() || categories.back().rfind('>', 0) != 0) return {};
  for (size_t c = 0; c + 1 < categories.size(); ++c) {
    add(378, {",", categories[c]});
  }
  add(380, {",>", categories.back().substr(1) + "\r\n"});

  // Lines 3 to 7: the label, a cell per bin, the line end.
  const struct {
    const char* label;
    int labelStatement;
    int cellStatement;
    int endStatement;
  } kLines[] = {
      {"Same overhang: ", 383, 388, 390},
      {"Different overhang: ", 385, 388, 390},
      {"Sum of same overhang segments: ", 395, 402, 404},
      {"Sum of different overhang segments: ", 397, 402, 404},
      {"Sum of all segments: ", 399, 402, 404},
  };
  for (size_t l = 0; l < 5; ++l) {
    const std::string& line = lines[l + 2];
    const std::string label = kLines[l].label;
    if (line.rfind(label, 0) != 0) return {};
    add(kLines[l].labelStatement, {label});
    for (const std::string& cell :
         cells(std::string_view(line).substr(label.size()))) {
      add(kLines[l].cellStatement, {",", cell});
    }
    add(kLines[l].endStatement, {"\r\n"});
  }

  uint64_t offset = 0;
  std::string rebuilt;
  for (ReportStep& step : steps) {
    step.begin = offset;
    for (const std::string& item : step.items) {
      offset += item.size();
      rebuilt += item;
    }
    step.end = offset;
  }
  if (rebuilt != report) return {};
  return steps;
}

const ReportStep* stepAt(const std::vector<ReportStep>& steps,
                         uint64_t offset) {
  for (const ReportStep& step : steps) {
    if (offset >= step.begin && offset < step.end) return &step;
  }
  return nullptr;
}

std::string shownBytes(const std::string& bytes) {
  std::string shown;
  const std::string& text =
      bytes.size() <= 600
          ? bytes
          : bytes.substr(0, 300) + "<...>" + bytes.substr(bytes.size() - 300);
  for (unsigned char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c < 32 || c >= 127) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[c >> 4];
      shown += kHex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace torvapex
