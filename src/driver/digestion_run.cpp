/*
 * Carries out one digestion from the engine's reset to the closed input file, and maps the working
 * parameters to the settings that the display and the report take. The engine starts before the
 * file is opened, and the timer is armed before the first line is read. Each step around the
 * engine closes with endOfStep, so a pending failure is shown with that step's own statement
 * number.
 */
#include "driver/digestion_run.h"

#include <cstdint>

#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// Statement numbers of the run's steps around the engine's, shown by a
// failure dialog.
constexpr int32_t kFileNumberStatement = 72;
constexpr int32_t kOpenStatement = 73;
constexpr int32_t kArmTimerStatement = 74;
// The jump from 74 leaves out the statements inside digestLines, such as its end test (77) and its
// read (78).
constexpr int32_t kCloseStatement = 81;

}  // namespace

ProgressSettings progressSettings(const WorkingParameters& parameters) {
  ProgressSettings settings;
  settings.clearCommand = parameters.clearCommand;
  settings.inputFileName = parameters.inputFileName;
  settings.outputFileName = parameters.outputFileName;
  settings.interval = parameters.progressInterval;
  settings.inputRow = parameters.progressInputRow;
  settings.outputRow = parameters.progressOutputRow;
  settings.recordRow = parameters.progressRecordRow;
  settings.compareRow = parameters.progressCompareRow;
  return settings;
}

// The enzyme rows come through digestSettings, the same conversion that supplies the engine in
// runDigestion.
ReportSettings reportSettings(const WorkingParameters& parameters) {
  ReportSettings settings;
  settings.directory = parameters.workingDirectory;
  settings.fileName = parameters.outputFileName;
  settings.enzymes = digestSettings(parameters).enzymes;
  return settings;
}

ProgressTimer& runDigestion(const WorkingParameters& parameters,
                            SequenceRecord& record,
                            LengthDistribution& distribution) {
  // The window's storage lives for the run; a new run starts with none.
  DigestionRun run;
  startDigestion(digestSettings(parameters), record, distribution, run);
  const int16_t number = freeFileNumber();
  endOfStep(kFileNumberStatement);
  openFile(inputPath(parameters), FileMode::kReading, number);
  endOfStep(kOpenStatement);
  ProgressTimer& timer = armProgressTimer(progressSettings(parameters), record);
  endOfStep(kArmTimerStatement);
  digestLines(number, record, run);
  closeFile(number);
  endOfStep(kCloseStatement);
  return timer;
}

}  // namespace torvapex
