#include "digest/fragment_counter.h"

namespace torvapex {}  // namespace torvapex
