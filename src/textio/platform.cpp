// The platform in use: the system's own unless a test has installed another.

#include "textio/platform.h"

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace torvapex {
namespace {

Platform& current() {
  static Platform inUse = systemPlatform();
  return inUse;
}

}  // namespace

const Platform& platform() { return current(); }

Platform installPlatform(const Platform& replacement) {
  Platform previous = current();
  current() = replacement;
  return previous;
}

int usableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace torvapex
