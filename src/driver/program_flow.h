// The program's spine: start-up, then the endless cycle of review, digestion,
// report and finish prompt.

#ifndef TORVAPEX_DRIVER_PROGRAM_FLOW_H_
#define TORVAPEX_DRIVER_PROGRAM_FLOW_H_

#include "digest/fragment_counter.h"
#include "digest/sequence_reader.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"

namespace torvapex {

// One run after the parameters are confirmed, without the console dialogue: the
// digestion, the last progress refresh (when `refresh` is set), the report, its
// close and the timer off. Failures are reported at each step's end.
void digestAndReport(const WorkingParameters& parameters,
                     SequenceRecord& record, LengthDistribution& distribution,
                     void (*refresh)(const ProgressSettings&,
                                     const SequenceRecord&));

// The whole program: changes to the program's folder (found from `argv0` as a
// fallback), sets the defaults and runs the cycle. Never returns.
[[noreturn]] void runProgram(const char* argv0);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_PROGRAM_FLOW_H_
