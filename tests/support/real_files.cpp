/*
 * Gives each test its own folder on the real disk and a known starting state. The constructor
 * installs the platform, creates the folder and clears leftover files and failures; the destructor
 * undoes this in an order that closes files before deleting them. Put and Get go through standard
 * streams, so they check the program's file code independently of it.
 */
#include "support/real_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {

int32_t takePendingFailure() {
  const int32_t failure = failureState().pendingFailure;
  failureState().pendingFailure = 0;
  failureState().eventFlag.store(false);
  return failure;
}

RealFilesTest::RealFilesTest(const Platform& platform)
    : previous_(installPlatform(platform)) {
  std::error_code error;
  const std::filesystem::path temp =
      std::filesystem::temp_directory_path(error);
  std::random_device random;
  // A name already taken returns false without an error, so another is tried; a real error ends
  // the loop and leaves folder_ empty for SetUp to report.
  for (int i = 0; i < 100 && folder_.empty() && !error; ++i) {
    const std::filesystem::path candidate =
        temp / ("torvapex-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate, error)) {
      folder_ = candidate.string();
    }
  }
  Reset();
}

RealFilesTest::~RealFilesTest() {
  // Closes files while the test's platform is still installed and before the folder goes, as
  // Windows refuses to delete open files.
  Reset();
  setReadBlockSize(kDefaultReadBlockSize);
  installPlatform(previous_);
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void RealFilesTest::SetUp() {
  ASSERT_FALSE(folder_.empty()) << "no temporary folder";
}

void RealFilesTest::Reset() {
  closeAllFiles();
  (void)takePendingFailure();
}

std::string RealFilesTest::Path(const std::string& name) const {
  return (std::filesystem::path(folder_) / name).string();
}

void RealFilesTest::Put(const std::string& name, const std::string& bytes,
                        bool append) const {
  std::ofstream(Path(name),
                append ? std::ios::binary | std::ios::app : std::ios::binary)
      << bytes;
}

std::string RealFilesTest::Get(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> RealFilesTest::ReadAll(int16_t number) {
  std::vector<std::string> lines;
  // The bound ends the loop even if the end of the file is never reported.
  for (int guard = 0; guard < 1000000 && !atEndOfFile(number); ++guard) {
    std::string line;
    readLine(number, line);
    // The line of a failed read is dropped, and the failure stays pending for the test to take.
    if (failurePending()) break;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace torvapex
