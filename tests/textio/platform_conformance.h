// The behaviour that every implementation of the platform record must show,
// on the system's own files and through the text file operations: one suite
// (platform_conformance_test.cpp), instantiated by the test file of each
// platform (platform_posix_test.cpp, platform_windows_test.cpp) with what it
// needs to know of that platform. What really differs between the systems
// (their error numbers, their program folder, sharing) stays in those files.

#ifndef TORVAPEX_TESTS_TEXTIO_PLATFORM_CONFORMANCE_H_
#define TORVAPEX_TESTS_TEXTIO_PLATFORM_CONFORMANCE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "support/real_files.h"
#include "textio/platform.h"

namespace torvapex {

// One platform as the conformance suite sees it.
struct PlatformUnderTest {
  // Shown in the test's parameter.
  const char* name;
  const Platform& (*platform)();
  // Makes `path` a file of `holeBytes` zero bytes that need no room on the
  // disk (where the file system knows holes), followed by `tail`. Returns
  // false when the system refuses.
  bool (*makeFileWithHole)(const std::string& path, int64_t holeBytes,
                           const std::string& tail);
};

inline void PrintTo(const PlatformUnderTest& tested, std::ostream* out) {
  *out << tested.name;
}

// A fresh temporary folder with the platform under test in use.
class PlatformConformance
    : public RealFilesTest,
      public testing::WithParamInterface<PlatformUnderTest> {
 protected:
  PlatformConformance() : RealFilesTest(GetParam().platform()) {}

  static const Platform& Tested() { return GetParam().platform(); }
};

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_TEXTIO_PLATFORM_CONFORMANCE_H_
