// One digestion run of the program, its steps in order: the engine's start,
// the input file's open, the progress timer armed, the engine's reading of
// every line, and the file's close. The engine (digest/) only reads; what the
// console shows meanwhile is decided here.

#ifndef TORVAPEX_DRIVER_DIGESTION_RUN_H_
#define TORVAPEX_DRIVER_DIGESTION_RUN_H_

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"
#include "report/report_writer.h"

namespace torvapex {

// What the progress display takes from `parameters` (not copied: the texts
// stay in `parameters`).
ProgressSettings progressSettings(const WorkingParameters& parameters);

// What the report takes from `parameters` (not copied).
ReportSettings reportSettings(const WorkingParameters& parameters);

// One complete run: resets `distribution` and `record` (statements 70, 71),
// opens workingDirectory + inputFileName (statements 72, 73), arms the progress
// timer (74), reads every line (the end test is statement 77, the read 78) and
// closes the file (81). Failures are reported at each step's end. Returns the
// run's progress timer, still switched on.
ProgressTimer& runDigestion(const WorkingParameters& parameters,
                            SequenceRecord& record,
                            LengthDistribution& distribution);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_DIGESTION_RUN_H_
