#include "textio/text_file.h"

namespace torvapex {}  // namespace torvapex
