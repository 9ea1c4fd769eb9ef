#include "driver/review_screen.h"

namespace torvapex {}  // namespace torvapex
