// The scripted session that the fault sweeps run over and over: the whole
// program (runProgram) on the in-memory platform, with two runs over a small
// multi-record genome (the defaults, then edited parameters), a third on an
// empty input and, where asked, a fourth on the genome compressed, a report
// each.
// Standard input is handed over one typed line per read, so that a failure
// dialog gets its own answer line (Yes or No as the sweep chooses) between the
// lines of the script. Everything the checks need is copied out of the fake
// before it is torn down.

#ifndef TORVAPEX_TESTS_RELIABILITY_SWEEP_SESSION_H_
#define TORVAPEX_TESTS_RELIABILITY_SWEEP_SESSION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace torvapex {

// The fake's paths of the session's files: the genome, the empty input of the
// third run, and the report of each run.
inline constexpr char kGenomePath[] = "./kelbrant.fa";
inline constexpr char kEmptyInputPath[] = "./empty.fa";
inline constexpr char kCompressedPath[] = "./genome.fa.gz";
// The runs of the session with its fourth, on the genome compressed (two gzip
// members); without it the session has three.
inline constexpr int kSessionRuns = 4;
inline constexpr const char* kReportPaths[kSessionRuns] = {
    "./kelbrant-digested.csv", "./second.csv", "./third.csv", "./fourth.csv"};
// The read block size of the session: the genome takes many reads, lines
// cross block ends, and the file's size is asked many times.
inline constexpr size_t kSessionReadBlock = 16;

// The genome, as lines, and as the file (mixed line ends).
const std::vector<std::string>& sessionGenomeLines();
std::string sessionGenomeFile(const std::vector<std::string>& lines);

// One platform call of the clean session, as the checks need it.
struct CallRecord {
  CallKind kind;
  std::string path;     // open, read, write, size: the file's path
  uint64_t offset = 0;  // write: the report's size before it; read: the
                        // count of reads on this handle before it
  size_t size = 0;      // write: bytes asked
};

// One dialog as written to standard error.
struct ShownDialog {
  std::string caption;
  std::vector<std::string> lines;  // text lines, the prompt excluded
  std::string prompt;              // "Yes/No? " or "OK? "
};

enum class Ending { kEnded, kHang, kException };

struct SessionOutcome {
  Ending ending = Ending::kException;
  int exitCode = -1;
  std::string exception;  // what was thrown, for kException
  std::map<std::string, std::string> files;
  std::string standardOutput;
  std::string standardError;
  // Standard output's size when the last dialog was answered, so that a
  // check can see what was written after it (npos: no dialog).
  size_t outputAtLastAnswer = std::string::npos;
  int openHandles = 0;
  bool faultMet = false;
  std::array<int, kCallKinds> calls{};
  int callsOf(CallKind kind) const { return calls[static_cast<size_t>(kind)]; }
  std::vector<CallRecord> log;  // with `logCalls` only
  std::vector<ShownDialog> dialogs;
  int answersGiven = 0;
};

struct SessionOptions {
  CallFault fault;
  // The first `yesAnswers` dialogs are answered Yes, every later one No.
  int yesAnswers = 0;
  bool logCalls = false;
  // The genome file's lines (the session's own by default).
  const std::vector<std::string>* genome = nullptr;
  // With the fourth run, on the genome as two gzip members.
  bool compressedRun = false;
  // Told true just before the program starts and false once it has ended, and
  // false on entry to every platform call and true on its return: the
  // allocation sweep counts the program's own allocations only (the fake's are
  // the system's). Null for none.
  void (*allocationCounting)(bool counting) = nullptr;
};

// Runs the session once.
SessionOutcome runSession(const SessionOptions& options);

// Splits what the dialogs wrote to standard error into dialogs; a text that is
// not made of dialogs gives one with the caption "?" and the rest as lines.
std::vector<ShownDialog> parseDialogs(const std::string& errors);

// The text of failure `number` as the user sees it.
std::string expectedFailureText(int number);

// One step of a report: its statement number and the items it writes.
struct ReportStep {
  int statement;
  std::vector<std::string> items;
  uint64_t begin = 0;  // offset of its first byte in the report
  uint64_t end = 0;    // offset after its last byte
};

// The steps that write `report` (a complete report), from its text, in order.
std::vector<ReportStep> reportSteps(const std::string& report);

// The step that writes the byte at `offset`; null past the end.
const ReportStep* stepAt(const std::vector<ReportStep>& steps, uint64_t offset);

// Readable bytes for a failure message (control bytes escaped, long texts cut
// in the middle).
std::string shownBytes(const std::string& bytes);

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_RELIABILITY_SWEEP_SESSION_H_
