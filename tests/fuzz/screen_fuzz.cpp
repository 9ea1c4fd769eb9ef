// libFuzzer entry point: every input goes through checkScreen, and a property
// that does not hold is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string finding = torvapex::checkScreen(data, size);
  if (!finding.empty()) {
    std::fprintf(stderr, "screen: %s\n", finding.c_str());
    std::abort();
  }
  return 0;
}
