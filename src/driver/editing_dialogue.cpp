#include "driver/editing_dialogue.h"

namespace torvapex {}  // namespace torvapex
