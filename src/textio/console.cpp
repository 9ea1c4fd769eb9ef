#include "textio/console.h"

namespace torvapex {}  // namespace torvapex
