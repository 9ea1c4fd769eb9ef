#include "report/progress_display.h"

namespace torvapex {}  // namespace torvapex
