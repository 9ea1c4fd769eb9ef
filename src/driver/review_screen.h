// The parameter review screen: clears the console, shows every parameter and
// both strands of each enzyme, and asks whether they are good.

#ifndef TORVAPEX_DRIVER_REVIEW_SCREEN_H_
#define TORVAPEX_DRIVER_REVIEW_SCREEN_H_

#include "driver/working_parameters.h"

namespace torvapex {

// Shows the screen until the user confirms with y or Y and Enter; an empty
// answer or n/N runs the editing dialogue, anything else redraws. Changes
// `parameters` only through the dialogue.
void reviewParameters(WorkingParameters& parameters);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_REVIEW_SCREEN_H_
