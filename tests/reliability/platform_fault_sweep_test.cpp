// The platform fault sweep: the scripted session is run once to count its
// platform calls, then once for every call N of a kind, with call N failing in
// one way, and answered Yes or No where a dialog appears. Each time: the dialog
// names the failure and the step that made the call (or none appears, where a
// call's failure is not reported by design); the program ends with exit code 0
// and every file closed; every report on the disk is the exact report of its
// run or a prefix of it (after Yes: exactly what the steps that went on
// wrote); after Yes the next runs' reports are exact; nothing hangs.
//
// The persistent sweep fails call N and every later call of its kind, in each
// of the same ways. After Yes a failing step then comes back without end, so
// the session answers three dialogs Yes and the fourth No; the dialogs and the
// reports are those that a model of the session predicts, built from the
// failure-free session's calls and reports and the rules of each failing step.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "reliability/sweep_session.h"

namespace torvapex {
namespace {

enum class Answer { kYes, kNo, kNone };

struct SweepCase {
  CallKind kind;
  FaultMode mode;
  int failureNumber;  // the failure the call gives; 0 when it is no failure
  Answer answer;
  const char* name;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name; }

// Dialogs answered Yes before the first No in the Yes cases: more than a
// report's writes, so a failed report open is answered through to its end, and
// a failed input open (whose loop of 52 dialogs never ends) ends on the No.
constexpr int kYesAnswers = 3000;

// The failure-free session, once: its reports, its calls, the run of each
// call, and the reports that a run gives where one line is handled twice (a
// failed read after Yes).
struct CleanSession {
  SessionOutcome outcome;
  std::vector<std::vector<ReportStep>> steps;       // per run
  std::vector<int> runOf;                           // per logged call, from 0
  std::vector<std::vector<std::string>> readAgain;  // per run
  // Per run: its input holds no bytes; the logged call that opens its report.
  std::array<bool, kSessionRuns> emptyInput{};
  std::array<size_t, kSessionRuns> reportOpen{};
};

const CleanSession& cleanSession() {
  static const CleanSession* clean = [] {
    auto* session = new CleanSession();
    SessionOptions options;
    options.logCalls = true;
    options.compressedRun = true;
    session->outcome = runSession(options);
    for (const char* path : kReportPaths) {
      session->steps.push_back(reportSteps(session->outcome.files[path]));
    }
    // A run begins with the open of its input.
    int run = -1;
    for (const CallRecord& call : session->outcome.log) {
      if (call.kind == CallKind::kOpen &&
          (call.path == kGenomePath || call.path == kEmptyInputPath ||
           call.path == kCompressedPath)) {
        ++run;
        if (run < kSessionRuns) {
          session->emptyInput[static_cast<size_t>(run)] =
              session->outcome.files.at(call.path).empty();
        }
      } else if (call.kind == CallKind::kOpen && run >= 0 &&
                 run < kSessionRuns) {
        session->reportOpen[static_cast<size_t>(run)] = session->runOf.size();
      }
      session->runOf.push_back(std::max(run, 0));
    }
    // A failed read leaves the line variable as it was, and the pass handles
    // it once more: the line before (in the first pass of the first run an
    // empty line, of a later run the last line read before, the genome's last
    // line: the third run reads none).
    const std::vector<std::string>& lines = sessionGenomeLines();
    session->readAgain.resize(kSessionRuns);
    for (size_t k = 0; k <= lines.size(); ++k) {
      for (int r : {0, 1, 3}) {
        std::vector<std::string> again = lines;
        const std::string repeated = k > 0    ? lines[k - 1]
                                     : r == 0 ? ""
                                              : lines.back();
        again.insert(again.begin() + static_cast<std::ptrdiff_t>(k), repeated);
        SessionOptions variant;
        variant.genome = &again;
        variant.compressedRun = true;
        const SessionOutcome outcome = runSession(variant);
        auto report = outcome.files.find(kReportPaths[r]);
        if (report != outcome.files.end()) {
          session->readAgain[static_cast<size_t>(r)].push_back(report->second);
        }
      }
    }
    return session;
  }();
  return *clean;
}

bool isReport(const std::string& path) {
  return std::find(std::begin(kReportPaths), std::end(kReportPaths), path) !=
         std::end(kReportPaths);
}

std::string dialogText(const ShownDialog& dialog) {
  std::string text = dialog.caption;
  for (const std::string& line : dialog.lines) text += " | " + line;
  return text + " | " + dialog.prompt;
}

// An empty text when `dialog` is that of failure `number` at `statement`,
// else how it differs.
std::string checkDialog(const ShownDialog& dialog, int number, int statement) {
  const std::vector<std::string> lines = {"Line:" + std::to_string(statement),
                                          expectedFailureText(number),
                                          "Continue?"};
  if (dialog.caption == "Unhandled Error #" + std::to_string(number) &&
      dialog.lines == lines && dialog.prompt == "Yes/No? ") {
    return "";
  }
  return "the dialog [" + dialogText(dialog) + "], expected failure " +
         std::to_string(number) + " at " + std::to_string(statement);
}

// The statement the failing call's dialog names, or 0 where no dialog is
// expected.
int expectedStatement(const SweepCase& sweep, const CallRecord& call, int run) {
  if (sweep.failureNumber == 0) return 0;
  switch (sweep.kind) {
    case CallKind::kOpen:
      return isReport(call.path) ? 368 : 73;
    case CallKind::kRead:
      // The open reads the file's first block; every later read is the
      // reading of a line.
      return call.offset == 0 ? 73 : 78;
    case CallKind::kWrite: {
      const ReportStep* step =
          stepAt(cleanSession().steps[static_cast<size_t>(run)], call.offset);
      return step == nullptr ? -1 : step->statement;
    }
    default:
      return 0;
  }
}

// The index in the clean session's log of call `number` of `kind` (the log's
// size where there is none).
size_t loggedCall(CallKind kind, int number) {
  const std::vector<CallRecord>& log = cleanSession().outcome.log;
  size_t index = 0;
  for (int seen = 0; index < log.size(); ++index) {
    if (log[index].kind == kind && ++seen == number) break;
  }
  return index;
}

// What every session must give, whatever failed: an end with exit code 0,
// the chosen call made, every file closed, the inputs as they were and
// nothing but the reports beside them.
void checkEndAndDisk(const SessionOutcome& outcome,
                     const std::function<void(const std::string&)>& fault) {
  const CleanSession& clean = cleanSession();
  if (outcome.ending == Ending::kHang) fault("the session did not end");
  if (outcome.ending == Ending::kException) {
    fault("the program threw " + outcome.exception);
  }
  if (outcome.ending == Ending::kEnded && outcome.exitCode != 0) {
    fault("exit code " + std::to_string(outcome.exitCode));
  }
  if (!outcome.faultMet) fault("the chosen call was never made");
  if (outcome.openHandles != 0) {
    fault(std::to_string(outcome.openHandles) + " file(s) left open");
  }
  for (const auto& [path, contents] : outcome.files) {
    if (path == kGenomePath || path == kEmptyInputPath ||
        path == kCompressedPath) {
      if (contents != clean.outcome.files.at(path)) {
        fault("the input " + path + " was changed");
      }
    } else if (!isReport(path)) {
      fault("a file " + path + " was made");
    }
  }
}

// The console written after the last answer, which was No.
void checkNothingAfterNo(const SessionOutcome& outcome,
                         const std::function<void(const std::string&)>& fault) {
  if (outcome.standardOutput.size() != outcome.outputAtLastAnswer) {
    fault("the console was written after No: " +
          shownBytes(outcome.standardOutput.substr(std::min(
              outcome.outputAtLastAnswer, outcome.standardOutput.size()))));
  }
}

// Checks one session with call `number` of the case's kind failing; returns
// the faults found, one per line.
std::string checkSession(const SweepCase& sweep, int number) {
  const CleanSession& clean = cleanSession();
  const std::vector<CallRecord>& log = clean.outcome.log;
  const size_t index = loggedCall(sweep.kind, number);
  if (index == log.size()) return "\n  no such call in the clean session";
  const CallRecord& call = log[index];
  const int run = clean.runOf[index];

  SessionOptions options;
  options.compressedRun = true;
  options.fault =
      CallFault{sweep.kind, number, sweep.mode, sweep.failureNumber};
  options.yesAnswers = sweep.answer == Answer::kYes ? kYesAnswers : 0;
  const SessionOutcome outcome = runSession(options);

  std::ostringstream faults;
  auto fault = [&faults](const std::string& text) { faults << "\n  " << text; };
  checkEndAndDisk(outcome, fault);
  auto report = [&outcome](int r) -> const std::string* {
    auto found = outcome.files.find(kReportPaths[r]);
    return found == outcome.files.end() ? nullptr : &found->second;
  };
  auto exact = [&clean](int r) -> const std::string& {
    return clean.outcome.files.at(kReportPaths[r]);
  };
  // The reports of the runs other than the failing one: those before it
  // exact; those after it exact when the session went on, else absent.
  auto checkOtherRuns = [&](bool wentOn) {
    for (int r = 0; r < kSessionRuns; ++r) {
      if (r == run) continue;
      const std::string* written = report(r);
      const bool wanted = r < run || wentOn;
      if (wanted && (written == nullptr || *written != exact(r))) {
        fault(std::string("the report ") + kReportPaths[r] + " of run " +
              std::to_string(r + 1) + " is " +
              (written == nullptr ? "missing"
                                  : "not exact: " + shownBytes(*written)));
      } else if (!wanted && written != nullptr) {
        fault(std::string("a report ") + kReportPaths[r] + " of run " +
              std::to_string(r + 1) + " that should never have run");
      }
    }
  };

  const int statement = expectedStatement(sweep, call, run);
  const std::vector<ShownDialog>& dialogs = outcome.dialogs;
  const std::string* failed = report(run);
  if (statement == 0) {
    // Not a failure the user is told of.
    if (!dialogs.empty()) fault("a dialog: " + dialogText(dialogs[0]));
    if (sweep.kind == CallKind::kStandardInput) {
      // The input's end ends the program at a keyboard entry, where no file
      // is open: every report is there in full or not at all.
      for (int r = 0; r < kSessionRuns; ++r) {
        const std::string* written = report(r);
        if (written != nullptr && *written != exact(r)) {
          fault(std::string("the report ") + kReportPaths[r] +
                " is not exact: " + shownBytes(*written));
        }
      }
    } else {
      // The session goes on unharmed.
      if (failed == nullptr || *failed != exact(run)) {
        fault(std::string("the report ") + kReportPaths[run] + " is " +
              (failed == nullptr ? "missing"
                                 : "not exact: " + shownBytes(*failed)));
      }
      checkOtherRuns(true);
    }
    return faults.str();
  }

  // A reported failure: first its own dialog.
  if (dialogs.empty()) {
    fault("no dialog, expected failure " + std::to_string(sweep.failureNumber) +
          " at " + std::to_string(statement));
    return faults.str();
  }
  const std::string first =
      checkDialog(dialogs[0], sweep.failureNumber, statement);
  if (!first.empty()) fault(first);

  // What the failing run's report holds when the failing call is a write:
  // the bytes before it, and with a short write the half it stored.
  std::string beforeFailure;
  if (sweep.kind == CallKind::kWrite) {
    const size_t stored = sweep.mode == FaultMode::kShort ? call.size / 2 : 0;
    beforeFailure = exact(run).substr(0, call.offset + stored);
  }

  if (sweep.answer == Answer::kNo) {
    if (dialogs.size() != 1) {
      fault(std::to_string(dialogs.size()) + " dialogs, the second " +
            dialogText(dialogs[1]));
    }
    checkNothingAfterNo(outcome, fault);
    if (sweep.kind == CallKind::kWrite) {
      if (failed == nullptr || *failed != beforeFailure) {
        fault(
            "the report holds " +
            (failed == nullptr ? std::string("nothing") : shownBytes(*failed)) +
            ", not the " + std::to_string(beforeFailure.size()) +
            " bytes written before the failure");
      }
    } else if (failed != nullptr) {
      // The run ended before its report was opened, or its open failed.
      fault(std::string("a report ") + kReportPaths[run] +
            " was written: " + shownBytes(*failed));
    }
    checkOtherRuns(false);
    return faults.str();
  }

  // Yes: the session goes on; what follows depends on the failing step.
  if (sweep.kind == CallKind::kOpen && statement == 73) {
    // The number stays free: the loop shows 52 at the end test and at the
    // read in turn, without end, until No.
    if (static_cast<int>(dialogs.size()) != kYesAnswers + 1) {
      fault(std::to_string(dialogs.size()) + " dialogs before the end");
    }
    for (size_t d = 1; d < dialogs.size(); ++d) {
      const std::string wrong =
          checkDialog(dialogs[d], 52, d % 2 == 1 ? 77 : 78);
      if (!wrong.empty()) {
        fault("dialog " + std::to_string(d + 1) + ": " + wrong);
        break;
      }
    }
    if (failed != nullptr) fault("a report of the failed run was written");
    checkOtherRuns(false);
    return faults.str();
  }

  std::vector<std::pair<int, int>> later;  // the dialogs expected after it
  std::string expectedReport = exact(run);
  const std::vector<std::string>* oneOf = nullptr;
  if (sweep.kind == CallKind::kOpen) {
    // Every later write of the report: 52 under its own statement; no file.
    for (const ReportStep& step : clean.steps[static_cast<size_t>(run)]) {
      later.emplace_back(52, step.statement);
    }
    expectedReport.clear();
  } else if (sweep.kind == CallKind::kRead && statement == 78) {
    oneOf = &clean.readAgain[static_cast<size_t>(run)];
  } else if (sweep.kind == CallKind::kWrite) {
    // The rest of the failed step is missing; the next steps are written.
    const ReportStep* step =
        stepAt(clean.steps[static_cast<size_t>(run)], call.offset);
    expectedReport =
        beforeFailure + exact(run).substr(step == nullptr ? 0 : step->end);
  }
  if (dialogs.size() != later.size() + 1) {
    fault(std::to_string(dialogs.size()) + " dialogs, expected " +
          std::to_string(later.size() + 1) +
          (dialogs.size() > 1 ? "; the second " + dialogText(dialogs[1])
                              : std::string()));
  } else {
    for (size_t d = 0; d < later.size(); ++d) {
      const std::string wrong =
          checkDialog(dialogs[d + 1], later[d].first, later[d].second);
      if (!wrong.empty()) {
        fault("dialog " + std::to_string(d + 2) + ": " + wrong);
        break;
      }
    }
  }
  if (oneOf != nullptr) {
    if (failed == nullptr ||
        std::find(oneOf->begin(), oneOf->end(), *failed) == oneOf->end()) {
      fault(std::string("the report ") + kReportPaths[run] +
            " is not that of the lines with one handled twice: " +
            (failed == nullptr ? "missing" : shownBytes(*failed)));
    }
  } else if (expectedReport.empty()
                 ? failed != nullptr
                 : (failed == nullptr || *failed != expectedReport)) {
    fault(std::string("the report ") + kReportPaths[run] + " holds " +
          (failed == nullptr ? "nothing" : shownBytes(*failed)) +
          ", expected " + shownBytes(expectedReport));
  }
  checkOtherRuns(true);
  return faults.str();
}

class PlatformFaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(PlatformFaultSweep, EveryCall) {
  const SweepCase& sweep = GetParam();
  const CleanSession& clean = cleanSession();
  ASSERT_EQ(clean.outcome.ending, Ending::kEnded) << clean.outcome.exception;
  ASSERT_TRUE(clean.outcome.dialogs.empty()) << clean.outcome.standardError;
  for (int r = 0; r < kSessionRuns; ++r) {
    ASSERT_FALSE(clean.steps[static_cast<size_t>(r)].empty())
        << shownBytes(clean.outcome.files.at(kReportPaths[r]));
  }
  const int count = clean.outcome.callsOf(sweep.kind);
  ASSERT_GT(count, 0);
  int failing = 0;
  for (int number = 1; number <= count; ++number) {
    const std::string faults = checkSession(sweep, number);
    if (faults.empty()) continue;
    if (++failing <= 5) {
      ADD_FAILURE() << callKindName(sweep.kind) << " call " << number << " of "
                    << count << ":" << faults;
    }
  }
  EXPECT_EQ(failing, 0) << "of " << count << " calls";
}

std::string caseName(const testing::TestParamInfo<SweepCase>& info) {
  return info.param.name;
}

// Every way a call can fail, each answered both ways where a dialog appears.
INSTANTIATE_TEST_SUITE_P(
    Calls, PlatformFaultSweep,
    testing::Values(SweepCase{CallKind::kOpen, FaultMode::kFail, 53,
                              Answer::kYes, "OpenRefused53_Yes"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 53,
                              Answer::kNo, "OpenRefused53_No"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 68,
                              Answer::kYes, "OpenRefused68_Yes"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 68,
                              Answer::kNo, "OpenRefused68_No"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 70,
                              Answer::kYes, "OpenRefused70_Yes"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 70,
                              Answer::kNo, "OpenRefused70_No"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 76,
                              Answer::kYes, "OpenRefused76_Yes"},
                    SweepCase{CallKind::kOpen, FaultMode::kFail, 76,
                              Answer::kNo, "OpenRefused76_No"},
                    SweepCase{CallKind::kRead, FaultMode::kFail, 70,
                              Answer::kYes, "ReadFails70_Yes"},
                    SweepCase{CallKind::kRead, FaultMode::kFail, 70,
                              Answer::kNo, "ReadFails70_No"},
                    SweepCase{CallKind::kRead, FaultMode::kFail, 75,
                              Answer::kYes, "ReadFails75_Yes"},
                    SweepCase{CallKind::kRead, FaultMode::kFail, 75,
                              Answer::kNo, "ReadFails75_No"},
                    SweepCase{CallKind::kRead, FaultMode::kShort, 0,
                              Answer::kNone, "ReadDeliversOneByte_NoDialog"},
                    SweepCase{CallKind::kWrite, FaultMode::kFail, 70,
                              Answer::kYes, "WriteFails70_Yes"},
                    SweepCase{CallKind::kWrite, FaultMode::kFail, 70,
                              Answer::kNo, "WriteFails70_No"},
                    SweepCase{CallKind::kWrite, FaultMode::kFail, 75,
                              Answer::kYes, "WriteFails75_Yes"},
                    SweepCase{CallKind::kWrite, FaultMode::kFail, 75,
                              Answer::kNo, "WriteFails75_No"},
                    SweepCase{CallKind::kWrite, FaultMode::kShort, 75,
                              Answer::kYes, "WriteStoresHalf_Yes"},
                    SweepCase{CallKind::kWrite, FaultMode::kShort, 75,
                              Answer::kNo, "WriteStoresHalf_No"},
                    SweepCase{CallKind::kSize, FaultMode::kUnknown, 0,
                              Answer::kNone, "SizeUnknown_NoDialog"},
                    SweepCase{CallKind::kStandardInput, FaultMode::kEnd, 0,
                              Answer::kNone, "StandardInputEnds_NoDialog"}),
    caseName);

// ---- Persistent faults ----

// Dialogs answered Yes before the one answered No.
constexpr int kPersistentYes = 3;

struct PersistentCase {
  CallKind kind;
  FaultMode mode;
  int failureNumber;  // the failure each call gives; 0 when it is no failure
  const char* name;
};

void PrintTo(const PersistentCase& sweep, std::ostream* out) {
  *out << sweep.name;
}

// What the session shows and leaves, as the model predicts it.
struct Prediction {
  std::vector<std::pair<int, int>> dialogs;  // failure number, statement
  bool endedByNo = false;                    // else the script ran out
  std::array<std::optional<std::string>, kSessionRuns> reports;  // or absent
};

// The model of the session with call `number` of the case's kind and every
// later one failing: the clean session's calls say which step meets the first
// failure and in which run; from there the rules of the failing steps say what
// comes next, step by step, until the fourth dialog (answered No) or the end
// of the script.
Prediction predictPersistent(const PersistentCase& sweep, int number) {
  const CleanSession& clean = cleanSession();
  const std::vector<CallRecord>& log = clean.outcome.log;
  const size_t index = loggedCall(sweep.kind, number);
  const CallRecord& call = log[index];
  const int firstRun = clean.runOf[index];
  auto exact = [&clean](int r) -> const std::string& {
    return clean.outcome.files.at(kReportPaths[r]);
  };
  auto steps = [&clean](int r) -> const std::vector<ReportStep>& {
    return clean.steps[static_cast<size_t>(r)];
  };

  Prediction predicted;
  // Every run before the first failure gives its exact report.
  for (int r = 0; r < firstRun; ++r) predicted.reports[r] = exact(r);
  // A dialog; false once it is the one answered No, which ends the program.
  auto shows = [&predicted](int failure, int statement) {
    predicted.dialogs.emplace_back(failure, statement);
    predicted.endedByNo =
        predicted.dialogs.size() > static_cast<size_t>(kPersistentYes);
    return !predicted.endedByNo;
  };
  const int failure = sweep.failureNumber;

  switch (sweep.kind) {
    case CallKind::kOpen:
      for (int r = firstRun; r < kSessionRuns; ++r) {
        // In a later run the input's open is the first to fail.
        if (r > firstRun || !isReport(call.path)) {
          // The number stays free: the end test and the read give 52 in
          // turn, without end.
          if (!shows(failure, 73)) return predicted;
          for (;;) {
            if (!shows(52, 77) || !shows(52, 78)) return predicted;
          }
        }
        // No report file: every write of it gives 52 under its statement.
        if (!shows(failure, 368)) return predicted;
        for (const ReportStep& step : steps(r)) {
          if (!shows(52, step.statement)) return predicted;
        }
      }
      return predicted;

    case CallKind::kRead:
      if (sweep.mode == FaultMode::kShort) break;  // fewer bytes, no failure
      for (int r = firstRun; r < kSessionRuns; ++r) {
        // The open's read of the first bytes fails the open; every later
        // read is that of a line.
        const bool openRead = r > firstRun || call.offset == 0;
        if (!shows(failure, openRead ? 73 : 78)) return predicted;
        if (clean.emptyInput[static_cast<size_t>(r)]) {
          // The end test is true at once: no more reads, an exact report.
          predicted.reports[r] = exact(r);
          continue;
        }
        // With bytes left the end test is false, and the read of the line
        // fails again, without end.
        for (;;) {
          if (!shows(failure, 78)) return predicted;
        }
      }
      return predicted;

    case CallKind::kWrite:
      // Every step of the report from the failing one on fails at its first
      // write, the rest of the step skipped; a short write stores the first
      // half of its bytes. The next runs' reports likewise from their first
      // step.
      for (int r = firstRun; r < kSessionRuns; ++r) {
        std::string& written = predicted.reports[r].emplace();
        size_t first = 0;
        if (r == firstRun) {
          first = static_cast<size_t>(stepAt(steps(r), call.offset) -
                                      steps(r).data());
          written = exact(r).substr(0, call.offset);
        }
        for (size_t s = first; s < steps(r).size(); ++s) {
          const ReportStep& step = steps(r)[s];
          const uint64_t at =
              s == first && r == firstRun ? call.offset : step.begin;
          if (sweep.mode == FaultMode::kShort) {
            // The write's size, from the clean session's writes.
            for (size_t i = 0; i < log.size(); ++i) {
              if (log[i].kind == CallKind::kWrite && clean.runOf[i] == r &&
                  log[i].offset == at) {
                written += exact(r).substr(at, log[i].size / 2);
                break;
              }
            }
          }
          if (!shows(failure, step.statement)) return predicted;
        }
      }
      return predicted;

    case CallKind::kStandardInput:
      // The input's end ends the program at that keyboard entry: the reports
      // opened before it are whole, the others never begun.
      for (int r = firstRun; r < kSessionRuns; ++r) {
        if (clean.reportOpen[static_cast<size_t>(r)] < index) {
          predicted.reports[r] = exact(r);
        }
      }
      return predicted;

    default:  // a size that cannot be had: no failure
      break;
  }
  for (int r = firstRun; r < kSessionRuns; ++r) predicted.reports[r] = exact(r);
  return predicted;
}

// Checks one session with call `number` of the case's kind and every later
// one failing against the model; returns the faults found, one per line.
std::string checkPersistentSession(const PersistentCase& sweep, int number) {
  const CleanSession& clean = cleanSession();
  if (loggedCall(sweep.kind, number) == clean.outcome.log.size()) {
    return "\n  no such call in the clean session";
  }
  SessionOptions options;
  options.compressedRun = true;
  options.fault =
      CallFault{sweep.kind, number, sweep.mode, sweep.failureNumber, true};
  options.yesAnswers = kPersistentYes;
  const SessionOutcome outcome = runSession(options);
  const Prediction predicted = predictPersistent(sweep, number);

  std::ostringstream faults;
  auto fault = [&faults](const std::string& text) { faults << "\n  " << text; };
  checkEndAndDisk(outcome, fault);

  const std::vector<ShownDialog>& dialogs = outcome.dialogs;
  for (size_t d = 0; d < std::max(dialogs.size(), predicted.dialogs.size());
       ++d) {
    if (d >= dialogs.size()) {
      fault("dialog " + std::to_string(d + 1) + " missing: failure " +
            std::to_string(predicted.dialogs[d].first) + " at " +
            std::to_string(predicted.dialogs[d].second));
      break;
    }
    if (d >= predicted.dialogs.size()) {
      fault("dialog " + std::to_string(d + 1) +
            " not expected: " + dialogText(dialogs[d]));
      break;
    }
    const std::string wrong = checkDialog(
        dialogs[d], predicted.dialogs[d].first, predicted.dialogs[d].second);
    if (!wrong.empty()) {
      fault("dialog " + std::to_string(d + 1) + ": " + wrong);
      break;
    }
  }
  if (predicted.endedByNo) checkNothingAfterNo(outcome, fault);

  for (int r = 0; r < kSessionRuns; ++r) {
    const auto found = outcome.files.find(kReportPaths[r]);
    const std::string* written =
        found == outcome.files.end() ? nullptr : &found->second;
    const std::optional<std::string>& wanted = predicted.reports[r];
    if (written == nullptr && !wanted.has_value()) continue;
    if (written != nullptr && wanted.has_value() && *written == *wanted) {
      continue;
    }
    fault(std::string("the report ") + kReportPaths[r] + " of run " +
          std::to_string(r + 1) + " holds " +
          (written == nullptr ? "nothing (absent)" : shownBytes(*written)) +
          ", expected " +
          (wanted.has_value() ? shownBytes(*wanted) : "no file"));
  }
  return faults.str();
}

class PersistentFaultSweep : public testing::TestWithParam<PersistentCase> {};

TEST_P(PersistentFaultSweep, EveryCallOnward) {
  const PersistentCase& sweep = GetParam();
  const CleanSession& clean = cleanSession();
  ASSERT_EQ(clean.outcome.ending, Ending::kEnded) << clean.outcome.exception;
  const int count = clean.outcome.callsOf(sweep.kind);
  ASSERT_GT(count, 0);
  int failing = 0;
  for (int number = 1; number <= count; ++number) {
    const std::string faults = checkPersistentSession(sweep, number);
    if (faults.empty()) continue;
    if (++failing <= 5) {
      ADD_FAILURE() << callKindName(sweep.kind) << " calls from " << number
                    << " of " << count << " on:" << faults;
    }
  }
  EXPECT_EQ(failing, 0) << "of " << count << " calls";
}

std::string persistentCaseName(
    const testing::TestParamInfo<PersistentCase>& info) {
  return info.param.name;
}

// Every way of the sweep above, from call N on.
INSTANTIATE_TEST_SUITE_P(
    CallsOnward, PersistentFaultSweep,
    testing::Values(
        PersistentCase{CallKind::kOpen, FaultMode::kFail, 53, "OpensRefused53"},
        PersistentCase{CallKind::kOpen, FaultMode::kFail, 68, "OpensRefused68"},
        PersistentCase{CallKind::kOpen, FaultMode::kFail, 70, "OpensRefused70"},
        PersistentCase{CallKind::kOpen, FaultMode::kFail, 76, "OpensRefused76"},
        PersistentCase{CallKind::kRead, FaultMode::kFail, 70, "ReadsFail70"},
        PersistentCase{CallKind::kRead, FaultMode::kFail, 75, "ReadsFail75"},
        PersistentCase{CallKind::kRead, FaultMode::kShort, 0,
                       "ReadsDeliverOneByte"},
        PersistentCase{CallKind::kWrite, FaultMode::kFail, 70, "WritesFail70"},
        PersistentCase{CallKind::kWrite, FaultMode::kFail, 75, "WritesFail75"},
        PersistentCase{CallKind::kWrite, FaultMode::kShort, 75,
                       "WritesStoreHalf"},
        PersistentCase{CallKind::kSize, FaultMode::kUnknown, 0, "SizesUnknown"},
        PersistentCase{CallKind::kStandardInput, FaultMode::kEnd, 0,
                       "StandardInputEnds"}),
    persistentCaseName);

// The session itself: four exact reports, and the calls the sweep relies on.
TEST(PlatformFaultSweepSession, FourRunsFourReportsAndEveryKindOfCall) {
  const CleanSession& clean = cleanSession();
  const SessionOutcome& outcome = clean.outcome;
  ASSERT_EQ(outcome.ending, Ending::kEnded) << outcome.exception;
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.openHandles, 0);
  EXPECT_EQ(outcome.standardError, "");
  // The default report: line 1 in 4 steps, line 2 in 203, lines 3 to 7 in
  // 204 each.
  EXPECT_EQ(clean.steps[0].size(), 4u + 203 + 5 * 204);
  EXPECT_NE(outcome.files.at(kReportPaths[1]).find("MseI"), std::string::npos)
      << shownBytes(outcome.files.at(kReportPaths[1]));
  EXPECT_EQ(outcome.callsOf(CallKind::kOpen), 8);
  // The compressed genome gives the report of the plain one with the same
  // parameters (the second run's, which the third and fourth keep).
  EXPECT_EQ(outcome.files.at(kReportPaths[3]),
            outcome.files.at(kReportPaths[1]));
  EXPECT_GT(outcome.callsOf(CallKind::kRead), 20);
  EXPECT_GT(outcome.callsOf(CallKind::kSize), 0);
  EXPECT_GT(outcome.callsOf(CallKind::kStandardInput), 30);
  // Each write is (part of) one item of its report's steps, never more: the
  // report is written as it goes, without a buffer.
  for (size_t i = 0; i < outcome.log.size(); ++i) {
    const CallRecord& call = outcome.log[i];
    if (call.kind != CallKind::kWrite) continue;
    const ReportStep* step =
        stepAt(clean.steps[static_cast<size_t>(clean.runOf[i])], call.offset);
    ASSERT_NE(step, nullptr) << "a write past the report's end";
    uint64_t itemStart = step->begin;
    bool inOneItem = false;
    for (const std::string& item : step->items) {
      if (call.offset >= itemStart &&
          call.offset + call.size <= itemStart + item.size()) {
        inOneItem = true;
      }
      itemStart += item.size();
    }
    EXPECT_TRUE(inOneItem) << "the write at " << call.offset << " of "
                           << call.size << " bytes spans more than one item";
  }
}

}  // namespace
}  // namespace torvapex
