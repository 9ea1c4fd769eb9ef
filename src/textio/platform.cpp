// The platform in use: the system's own unless a test has installed another.

#include "textio/platform.h"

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

}  // namespace torvapex
