#include "driver/program_flow.h"

#include <cstdint>
#include <new>

#include "driver/digestion_run.h"
#include "driver/review_screen.h"
#include "report/progress_display.h"
#include "report/report_writer.h"
#include "textio/console.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Statement numbers of the flow's own steps, shown by a failure dialog.
constexpr int32_t kChangeDirectoryStatement = 1;
constexpr int32_t kMemoryHandlerStatement = 2;
constexpr int32_t kDefaultsStatement = 3;
constexpr int32_t kReviewStatement = 10;
constexpr int32_t kDigestionStatement = 11;
constexpr int32_t kLastRefreshStatement = 12;
constexpr int32_t kReportStatement = 13;
constexpr int32_t kCloseReportStatement = 14;
constexpr int32_t kTimerOffStatement = 15;
constexpr int32_t kFinishedStatement = 16;
constexpr int32_t kFinishPromptStatement = 17;
constexpr int32_t kFinishEntryStatement = 18;

// Memory set aside at start-up and given back when an allocation fails, so that
// the critical dialog can still build its texts.
constexpr size_t kMemoryReserveBytes = 64 * 1024;
char* memoryReserve = nullptr;

void outOfMemory() {
  delete[] memoryReserve;
  memoryReserve = nullptr;
  // An allocation that fails inside the dialog itself then throws instead of
  // coming back here without end.
  std::set_new_handler(nullptr);
  failCritically("Out of memory", "Critical Error #1");
}

}  // namespace

void digestAndReport(const WorkingParameters& parameters,
                     SequenceRecord& record, LengthDistribution& distribution,
                     void (*refresh)(const ProgressSettings&,
                                     const SequenceRecord&)) {
  ProgressTimer& timer = runDigestion(parameters, record, distribution);
  endOfStep(kDigestionStatement);
  if (refresh != nullptr) {
    refresh(progressSettings(parameters), record);
    endOfStep(kLastRefreshStatement);
  }
  const int16_t reportNumber =
      writeDistributionReport(reportSettings(parameters), distribution);
  endOfStep(kReportStatement);
  // A report whose open failed left its number free; closing it then does
  // nothing.
  closeFile(reportNumber);
  endOfStep(kCloseReportStatement);
  stopProgressTimer(timer);
  endOfStep(kTimerOffStatement);
}

void runProgram(const char* argv0) {
  // A write to a closed pipe fails instead of ending the process.
  if (platform().prepareProcess != nullptr) platform().prepareProcess();
  // First of all, so that no allocation (the reserve's own included) can fail
  // without the critical dialog: without the handler a failed allocation
  // would end the process by an uncaught exception.
  std::set_new_handler(outOfMemory);
  if (memoryReserve == nullptr) memoryReserve = new char[kMemoryReserveBytes];
  endOfStep(kMemoryHandlerStatement);
  // The progress clock counts from here.
  (void)processMilliseconds();
  // Relative names, the defaults included, name files beside the program.
  platform().changeDirectory(platform().programFolder(argv0));
  endOfStep(kChangeDirectoryStatement);

  // These live for the whole program; every run overwrites the record and the
  // distribution, and only the review changes the parameters.
  WorkingParameters parameters;
  SequenceRecord record;
  LengthDistribution distribution;
  setDefaults(parameters);
  endOfStep(kDefaultsStatement);

  for (;;) {
    reviewParameters(parameters);
    endOfStep(kReviewStatement);
    digestAndReport(parameters, record, distribution, refreshProgressDisplay);
    writeText("Finished!", true);
    endOfStep(kFinishedStatement);
    writeText("Press enter to continue. ", false);
    endOfStep(kFinishPromptStatement);
    float ignored = 0;
    readEntry(ignored);
    endOfStep(kFinishEntryStatement);
  }
}

}  // namespace torvapex
