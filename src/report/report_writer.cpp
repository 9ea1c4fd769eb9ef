#include "report/report_writer.h"

namespace torvapex {}  // namespace torvapex
