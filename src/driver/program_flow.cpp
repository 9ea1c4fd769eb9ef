#include "driver/program_flow.h"

namespace torvapex {}  // namespace torvapex
