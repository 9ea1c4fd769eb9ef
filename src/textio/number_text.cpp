#include "textio/number_text.h"

namespace torvapex {}  // namespace torvapex
