// The parameter editing dialogue: walks through every parameter and every
// enzyme in use, showing the current value and taking a new one where the
// answer allows.

#ifndef TORVAPEX_DRIVER_EDITING_DIALOGUE_H_
#define TORVAPEX_DRIVER_EDITING_DIALOGUE_H_

#include "driver/working_parameters.h"

namespace torvapex {

// Runs the dialogue once, changing `parameters` in place, and derives the
// second strand of every row it walks through. Can raise failure 6 (statement
// 207) for a hexadecimal or octal cut offset too long for 64 bits.
void editParameters(WorkingParameters& parameters);

}  // namespace torvapex

#endif  // TORVAPEX_DRIVER_EDITING_DIALOGUE_H_
