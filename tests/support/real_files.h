// A fixture for tests on the system's own files: a fresh temporary folder,
// a chosen platform installed for the life of the test, and the file table
// and failure state emptied before and after.

#ifndef TORVAPEX_TESTS_SUPPORT_REAL_FILES_H_
#define TORVAPEX_TESTS_SUPPORT_REAL_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "textio/platform.h"

namespace torvapex {

// The failure left pending (0 for none), which it clears with the event flag.
int32_t takePendingFailure();

class RealFilesTest : public testing::Test {
 protected:
  explicit RealFilesTest(const Platform& platform);
  ~RealFilesTest() override;
  RealFilesTest(const RealFilesTest&) = delete;
  RealFilesTest& operator=(const RealFilesTest&) = delete;

  void SetUp() override;

  // Closes every file and clears the failure state.
  static void Reset();
  static int32_t TakeFailure() { return takePendingFailure(); }

  // `name` in the test's folder, with the system's separators.
  std::string Path(const std::string& name) const;
  // Writes (or appends) `bytes` to the file `name` of the test's folder.
  void Put(const std::string& name, const std::string& bytes,
           bool append = false) const;
  std::string Get(const std::string& name) const;

  // Every line of file `number` up to its end or its first failure.
  static std::vector<std::string> ReadAll(int16_t number);

  std::string folder_;

 private:
  Platform previous_;
};

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_REAL_FILES_H_
