#include "digest/sequence_reader.h"

namespace torvapex {}  // namespace torvapex
