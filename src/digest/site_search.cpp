#include "digest/site_search.h"

namespace torvapex {}  // namespace torvapex
