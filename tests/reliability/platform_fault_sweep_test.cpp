// The platform fault sweep: the scripted session is run once to count its
// platform calls, then once for every call N of a kind, with call N failing in
// one way, and answered Yes or No where a dialog appears. Each time: the dialog
// names the failure and the step that made the call (or none appears, where a
// call's failure is not reported by design); the program ends with exit code 0
// and every file closed; every report on the disk is the exact report of its
// run or a prefix of it (after Yes: exactly what the steps that went on
// wrote); after Yes the next run's report is exact; nothing hangs.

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

// Dialogs answered Yes before the first No in the Yes cases: more than a
// report's writes, so a failed report open is answered through to its end, and
// a failed input open (whose loop of 52 dialogs never ends) ends on the No.
constexpr int kYesAnswers = 3000;

// The failure-free session, once: its reports, its calls, and the reports
// that a run gives where one line is handled twice (a failed read after Yes).
struct CleanSession {
  SessionOutcome outcome;
  std::map<std::string, std::vector<ReportStep>> steps;
  // report path -> the reports of the run with line k handled a second time
  std::map<std::string, std::vector<std::string>> readAgain;
};

const CleanSession& cleanSession() {
  static const CleanSession* clean = [] {
    auto* session = new CleanSession();
    SessionOptions options;
    options.logCalls = true;
    session->outcome = runSession(options);
    for (const char* path : {kFirstReportPath, kSecondReportPath}) {
      session->steps[path] = reportSteps(session->outcome.files[path]);
    }
    // A failed read leaves the line variable as it was, and the pass handles
    // it once more: the line before (in the first pass of the first run an
    // empty line, of the second run the first run's last line).
    const std::vector<std::string>& lines = sessionGenomeLines();
    for (size_t k = 0; k <= lines.size(); ++k) {
      for (int run = 1; run <= 2; ++run) {
        std::vector<std::string> again = lines;
        const std::string repeated =
            k > 0 ? lines[k - 1] : run == 1 ? "" : lines.back();
        again.insert(again.begin() + static_cast<std::ptrdiff_t>(k), repeated);
        SessionOptions variant;
        variant.genome = &again;
        const SessionOutcome outcome = runSession(variant);
        const char* path = run == 1 ? kFirstReportPath : kSecondReportPath;
        auto report = outcome.files.find(path);
        if (report != outcome.files.end()) {
          session->readAgain[path].push_back(report->second);
        }
      }
    }
    return session;
  }();
  return *clean;
}

// The Nth call of `kind` in the clean session.
const CallRecord* cleanCall(CallKind kind, int number) {
  int seen = 0;
  for (const CallRecord& call : cleanSession().outcome.log) {
    if (call.kind == kind && ++seen == number) return &call;
  }
  return nullptr;
}

bool isReport(const std::string& path) {
  return path == kFirstReportPath || path == kSecondReportPath;
}

std::string dialogText(const ShownDialog& dialog) {
  std::string text = dialog.caption;
  for (const std::string& line : dialog.lines) text += " | " + line;
  return text + " | " + dialog.prompt;
}

// The dialog for failure `number` at `statement`, or a description of how it
// differs.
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

// What the failing call's step is expected to show: the statement number, or
// 0 where no dialog is expected.
int expectedStatement(const SweepCase& sweep, const CallRecord& call) {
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
          stepAt(cleanSession().steps.at(call.path), call.offset);
      return step == nullptr ? -1 : step->statement;
    }
    default:
      return 0;
  }
}

// Checks one session with call N failing; returns the faults found.
std::string checkSession(const SweepCase& sweep, int number) {
  const CleanSession& clean = cleanSession();
  const CallRecord* call = cleanCall(sweep.kind, number);
  if (call == nullptr) return "no such call in the clean session";

  SessionOptions options;
  options.fault = CallFault{sweep.kind, number, sweep.mode, sweep.failureNumber};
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

  // The disk: the genome as it was, and nothing but the reports beside it.
  for (const auto& [path, contents] : outcome.files) {
    if (path == kGenomePath) {
      if (contents != clean.outcome.files.at(kGenomePath)) {
        fault("the genome was changed");
      }
    } else if (!isReport(path)) {
      fault("a file " + path + " was made");
    }
  }
  auto report = [&outcome](const char* path) -> const std::string* {
    auto found = outcome.files.find(path);
    return found == outcome.files.end() ? nullptr : &found->second;
  };
  auto exact = [&clean](const char* path) {
    return clean.outcome.files.at(path);
  };
  // The run the call belongs to: run 2 begins with the second open of the
  // genome.
  const std::vector<CallRecord>& log = clean.outcome.log;
  size_t secondRun = log.size();
  for (size_t i = 0, opens = 0; i < log.size(); ++i) {
    if (log[i].kind == CallKind::kOpen && log[i].path == kGenomePath &&
        ++opens == 2) {
      secondRun = i;
      break;
    }
  }
  const bool inFirstRun = static_cast<size_t>(call - log.data()) < secondRun;
  const char* runReport = inFirstRun ? kFirstReportPath : kSecondReportPath;
  const char* otherReport = inFirstRun ? kSecondReportPath : kFirstReportPath;

  const int statement = expectedStatement(sweep, *call);
  const std::vector<ShownDialog>& dialogs = outcome.dialogs;
  if (statement == 0) {
    // Not a failure the user is told of: the session goes on unharmed.
    if (!dialogs.empty()) fault("a dialog: " + dialogText(dialogs[0]));
    for (const char* path : {kFirstReportPath, kSecondReportPath}) {
      const std::string* written = report(path);
      if (sweep.kind == CallKind::kStandardInput) {
        // The input ends the program; a report is there in full or not at all.
        if (written != nullptr && *written != exact(path)) {
          fault(std::string("the report ") + path + " is not exact: " +
                shownBytes(*written));
        }
      } else if (written == nullptr || *written != exact(path)) {
        fault(std::string("the report ") + path + " is not exact: " +
              (written == nullptr ? "missing" : shownBytes(*written)));
      }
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
  if (outcome.standardOutput.size() != outcome.outputAtLastAnswer &&
      sweep.answer == Answer::kNo) {
    fault("the console was written after No: " +
          shownBytes(outcome.standardOutput.substr(
              std::min(outcome.outputAtLastAnswer,
                       outcome.standardOutput.size()))));
  }

  // The bytes the failing run's report holds when the failing call is a
  // write: those before it, and with a short write the half it stored.
  const std::string* failed = report(runReport);
  std::string beforeFailure;
  if (sweep.kind == CallKind::kWrite) {
    const size_t stored = sweep.mode == FaultMode::kShort ? call->size / 2 : 0;
    beforeFailure = exact(runReport).substr(0, call->offset + stored);
  }

  if (sweep.answer == Answer::kNo) {
    if (dialogs.size() != 1) {
      fault(std::to_string(dialogs.size()) + " dialogs, the second " +
            dialogText(dialogs[1]));
    }
    // The failing run's report holds exactly what was written before; the
    // other run's is exact (run 1) or absent (run 2).
    if (sweep.kind == CallKind::kWrite) {
      if (failed == nullptr || *failed != beforeFailure) {
        fault("the report holds " +
              (failed == nullptr ? std::string("nothing")
                                 : shownBytes(*failed)) +
              ", not the " + std::to_string(beforeFailure.size()) +
              " bytes written before the failure");
      }
    } else if (failed != nullptr) {
      // The run ended before its report was opened, or its open failed.
      fault(std::string("a report ") + runReport + " was written: " +
            shownBytes(*failed));
    }
    const std::string* other = report(otherReport);
    if (inFirstRun ? other != nullptr
                   : (other == nullptr || *other != exact(otherReport))) {
      fault(std::string("the other run's report ") + otherReport +
            (other == nullptr ? " is missing" : " is wrong"));
    }
    return faults.str();
  }

  // Yes: the session goes on; what follows depends on the failing step.
  std::vector<std::pair<int, int>> later;  // the dialogs expected after it
  bool endless = false;                    // the Yes answers run out
  std::string expectedReport = exact(runReport);
  const std::vector<std::string>* oneOf = nullptr;
  if (sweep.kind == CallKind::kOpen && statement == 73) {
    // The number stays free: the loop shows 52 at the end test and the read
    // in turn, without end.
    endless = true;
  } else if (sweep.kind == CallKind::kOpen) {
    // Every later write of the report: 52 under its own statement; no file.
    for (const ReportStep& step : clean.steps.at(runReport)) {
      later.emplace_back(52, step.statement);
    }
    expectedReport.clear();
  } else if (sweep.kind == CallKind::kRead && statement == 78) {
    oneOf = &clean.readAgain.at(runReport);
  } else if (sweep.kind == CallKind::kWrite) {
    // The rest of the failed step is missing; the next steps are written.
    const ReportStep* step =
        stepAt(clean.steps.at(runReport), call->offset);
    expectedReport =
        beforeFailure + exact(runReport).substr(step == nullptr ? 0 : step->end);
  }

  if (endless) {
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
    const std::string* other = report(otherReport);
    if (inFirstRun ? other != nullptr
                   : (other == nullptr || *other != exact(otherReport))) {
      fault(std::string("the other run's report ") + otherReport +
            (other == nullptr ? " is missing" : " is wrong"));
    }
    if (failed != nullptr) fault("a report of the failed run was written");
    return faults.str();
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
      fault(std::string("the report ") + runReport +
            " is not that of the lines with one handled twice: " +
            (failed == nullptr ? "missing" : shownBytes(*failed)));
    }
  } else if (expectedReport.empty() ? failed != nullptr
                                    : (failed == nullptr ||
                                       *failed != expectedReport)) {
    fault(std::string("the report ") + runReport + " holds " +
          (failed == nullptr ? "nothing" : shownBytes(*failed)) +
          ", expected " + shownBytes(expectedReport));
  }
  // The run after the failed one is exact; the one before stays exact.
  const std::string* other = report(otherReport);
  if (other == nullptr || *other != exact(otherReport)) {
    fault(std::string("the other run's report ") + otherReport +
          (other == nullptr ? " is missing" : " is not exact"));
  }
  return faults.str();
}

class PlatformFaultSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(PlatformFaultSweep, EveryCall) {
  const SweepCase& sweep = GetParam();
  const CleanSession& clean = cleanSession();
  ASSERT_EQ(clean.outcome.ending, Ending::kEnded) << clean.outcome.exception;
  ASSERT_TRUE(clean.outcome.dialogs.empty()) << clean.outcome.standardError;
  ASSERT_FALSE(clean.steps.at(kFirstReportPath).empty())
      << shownBytes(clean.outcome.files.at(kFirstReportPath));
  ASSERT_FALSE(clean.steps.at(kSecondReportPath).empty())
      << shownBytes(clean.outcome.files.at(kSecondReportPath));
  const int count = clean.outcome.calls[static_cast<size_t>(sweep.kind)];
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

INSTANTIATE_TEST_SUITE_P(
    Calls, PlatformFaultSweep,
    testing::Values(
        SweepCase{CallKind::kOpen, FaultMode::kFail, 53, Answer::kYes,
                  "OpenRefused53_Yes"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 53, Answer::kNo,
                  "OpenRefused53_No"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 68, Answer::kYes,
                  "OpenRefused68_Yes"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 68, Answer::kNo,
                  "OpenRefused68_No"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 70, Answer::kYes,
                  "OpenRefused70_Yes"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 70, Answer::kNo,
                  "OpenRefused70_No"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 76, Answer::kYes,
                  "OpenRefused76_Yes"},
        SweepCase{CallKind::kOpen, FaultMode::kFail, 76, Answer::kNo,
                  "OpenRefused76_No"},
        SweepCase{CallKind::kRead, FaultMode::kFail, 70, Answer::kYes,
                  "ReadFails70_Yes"},
        SweepCase{CallKind::kRead, FaultMode::kFail, 70, Answer::kNo,
                  "ReadFails70_No"},
        SweepCase{CallKind::kRead, FaultMode::kFail, 75, Answer::kYes,
                  "ReadFails75_Yes"},
        SweepCase{CallKind::kRead, FaultMode::kFail, 75, Answer::kNo,
                  "ReadFails75_No"},
        SweepCase{CallKind::kRead, FaultMode::kShort, 0, Answer::kNone,
                  "ReadDeliversOneByte_NoDialog"},
        SweepCase{CallKind::kWrite, FaultMode::kFail, 70, Answer::kYes,
                  "WriteFails70_Yes"},
        SweepCase{CallKind::kWrite, FaultMode::kFail, 70, Answer::kNo,
                  "WriteFails70_No"},
        SweepCase{CallKind::kWrite, FaultMode::kFail, 75, Answer::kYes,
                  "WriteFails75_Yes"},
        SweepCase{CallKind::kWrite, FaultMode::kFail, 75, Answer::kNo,
                  "WriteFails75_No"},
        SweepCase{CallKind::kWrite, FaultMode::kShort, 75, Answer::kYes,
                  "WriteStoresHalf_Yes"},
        SweepCase{CallKind::kWrite, FaultMode::kShort, 75, Answer::kNo,
                  "WriteStoresHalf_No"},
        SweepCase{CallKind::kSize, FaultMode::kUnknown, 0, Answer::kNone,
                  "SizeUnknown_NoDialog"},
        SweepCase{CallKind::kStandardInput, FaultMode::kEnd, 0, Answer::kNone,
                  "StandardInputEnds_NoDialog"}),
    caseName);

// The session itself: two exact reports, and the calls the sweep relies on.
TEST(PlatformFaultSweepSession, TwoRunsTwoReportsAndEveryKindOfCall) {
  const CleanSession& clean = cleanSession();
  const SessionOutcome& outcome = clean.outcome;
  ASSERT_EQ(outcome.ending, Ending::kEnded) << outcome.exception;
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.openHandles, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(clean.steps.at(kFirstReportPath).size(), 4u + 203 +
 5 * (1 + 202 + 1))
      << "the default report's steps";
  EXPECT_NE(outcome.files.at(kSecondReportPath).find("MseI"), std::string::npos)
      << shownBytes(outcome.files.at(kSecondReportPath));
  EXPECT_EQ(outcome.callsOf(CallKind::kOpen), 4);
  EXPECT_GT(outcome.callsOf(CallKind::kRead), 20);
  EXPECT_GT(outcome.callsOf(CallKind::kSize), 4);
  EXPECT_GT(outcome.callsOf(CallKind::kStandardInput), 20);
  // Each write is one item of its report's steps, never two: the report is
  // written as it goes, without a buffer.
  for (const CallRecord& call : outcome.log) {
    if (call.kind != CallKind::kWrite) continue;
    const ReportStep* step = stepAt(clean.steps.at(call.path), call.offset);
    ASSERT_NE(step, nullptr) << "a write past the report's end";
    uint64_t itemStart = step->begin;
    bool aligned = false;
    for (const std::string& item : step->items) {
      if (call.offset >= itemStart &&
          call.offset + call.size <= itemStart + item.size()) {
        aligned = true;
      }
      itemStart += item.size();
    }
    EXPECT_TRUE(aligned) << "the write at " << call.offset << " of "
                         << call.size << " bytes spans more than one item";
  }
}

}  // namespace
}  // namespace torvapex
