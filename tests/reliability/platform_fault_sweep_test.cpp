// The platform fault sweep: the scripted session is run once to count its
// platform calls, then once for every call N of a kind, with call N failing in
// one way, and answered Yes or No where a dialog appears. Each time: the dialog
// names the failure and the step that made the call (or none appears, where a
// call's failure is not reported by design); the program ends with exit code 0
// and every file closed; every report on the disk is the exact report of its
// run or a prefix of it (after Yes: exactly what the steps that went on
// wrote); after Yes the next runs' reports are exact; nothing hangs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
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

// Checks one session with call `number` of the case's kind failing; returns
// the faults found, one per line.
std::string checkSession(const SweepCase& sweep, int number) {
  const CleanSession& clean = cleanSession();
  const std::vector<CallRecord>& log = clean.outcome.log;
  size_t index = 0;
  for (int seen = 0; index < log.size(); ++index) {
    if (log[index].kind == sweep.kind && ++seen == number) break;
  }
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

  // The disk: the inputs as they were, and nothing but the reports beside
  // them.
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
    if (outcome.standardOutput.size() != outcome.outputAtLastAnswer) {
      fault("the console was written after No: " +
            shownBytes(outcome.standardOutput.substr(std::min(
                outcome.outputAtLastAnswer, outcome.standardOutput.size()))));
    }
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
