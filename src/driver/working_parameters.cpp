#include "driver/working_parameters.h"

namespace torvapex {}  // namespace torvapex
