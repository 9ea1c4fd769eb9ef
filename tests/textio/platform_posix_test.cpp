// The POSIX platform: the conformance suite, and what is its own: the errno
// table, names that hold a backslash, a full device, and no message boxes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform_conformance.h"
#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// A file of `holeBytes` unwritten bytes and then `tail`: the size is set by
// truncate, which writes nothing.
bool makePosixFileWithHole(const std::string& path, int64_t holeBytes,
                           const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool made =
      ::ftruncate(fd, static_cast<off_t>(holeBytes)) == 0 &&
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(holeBytes)) ==
          static_cast<ssize_t>(tail.size());
  ::close(fd);
  return made;
}

const PlatformUnderTest kPosix = {"POSIX", posixPlatform,
                                  makePosixFileWithHole};

INSTANTIATE_TEST_SUITE_P(Posix, PlatformConformance, testing::Values(kPosix));

// ---- The mapping of system errors ----

TEST(PlatformPosix, OpenFailureNumberFollowsTheErrorTable) {
  // The errno alone does not decide. A directory name gives 70 even with ENOENT; otherwise ENOENT
  // gives 53 when the folder exists and 76 when it does not. ENOTDIR gives 76 whatever
  // folderExists says, and errors with no number of their own, 0 included, fall to 53.
  struct Case {
    int systemError;
    bool nameIsDirectory;
    bool folderExists;
    int failure;
  };
  const Case cases[] = {
      {ENOENT, false, true, 53},  {ENOENT, false, false, 76},
      {ENOTDIR, false, true, 76}, {ENOTDIR, false, false, 76},
      {EISDIR, true, true, 70},   {ENOENT, true, true, 70},
      {EACCES, true, true, 70},   {EACCES, false, true, 70},
      {EPERM, false, true, 70},   {EROFS, false, true, 70},
      {ETXTBSY, false, true, 70}, {ENXIO, false, true, 68},
      {ENODEV, false, true, 68},  {ENOMEDIUM, false, true, 68},
      {EINVAL, false, true, 53},  {ENAMETOOLONG, false, true, 53},
      {ELOOP, false, true, 53},   {EMFILE, false, true, 53},
      {ENOSPC, false, true, 53},  {0, false, true, 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, openFailureNumber(c.systemError, c.nameIsDirectory,
                                           c.folderExists))
        << "errno " << c.systemError << " (" << std::strerror(c.systemError)
        << "), directory " << c.nameIsDirectory << ", folder exists "
        << c.folderExists;
  }
}

// Only the two permission errors give 70; the other rows share 75, including 0, since a write that
// stops short sets no errno.
TEST(PlatformPosix, TransferFailureNumberFollowsTheErrorTable) {
  struct Case {
    int systemError;
    int failure;
  };
  const Case cases[] = {
      {EACCES, 70}, {EPERM, 70},  {EIO, 75},   {ENOSPC, 75},
      {EBADF, 75},  {EISDIR, 75}, {EFBIG, 75}, {0, 75},  // 0: a short write
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, transferFailureNumber(c.systemError))
        << "errno " << c.systemError << " (" << std::strerror(c.systemError)
        << ")";
  }
}

// ---- The dialog ----

TEST(PlatformPosix, MessageBoxesAreLeftToTheConsole) {
  EXPECT_EQ(
      DialogAnswer::kUnavailable,
      posixPlatform().showMessageBox(
          "Unhandled Error #53", "Line:73\nFile not found\nContinue?", true));
  EXPECT_EQ(DialogAnswer::kUnavailable,
            posixPlatform().showMessageBox("Critical Error #1", "Out of memory",
                                           false));
}

// ---- Real files, through the text file operations ----

// A fresh temporary folder with the POSIX platform in use.
class PosixFiles : public RealFilesTest {
 protected:
  // Handing the POSIX platform to the base class makes the text file operations in these tests
  // reach the real file system.
  PosixFiles() : RealFilesTest(posixPlatform()) {}
};

TEST_F(PosixFiles, ABackslashInANameIsAlwaysASeparator) {
  // A file whose own name holds a backslash cannot be named: the backslash
  // reaches the system as '/'.
  Put("a\\b.fa", ">r\n");
  ASSERT_TRUE(std::filesystem::exists(Path("a\\b.fa")));
  openFile(Path("a\\b.fa"), FileMode::kReading, 1);
  EXPECT_EQ(kPathNotFound, TakeFailure());
  std::filesystem::create_directory(Path("a"));
  openFile(Path("a\\b.fa"), FileMode::kReading, 1);
  EXPECT_EQ(kFileNotFound, TakeFailure());
}

// On Linux /dev/full opens normally and refuses each write with ENOSPC, so the failure comes from
// the transfer, not the open.
TEST_F(PosixFiles, WritingToAFullDeviceGives75) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  openFile("/dev/full", FileMode::kWriting, 1);
  ASSERT_EQ(0, TakeFailure());
  writeItem(1, "12", true, true);
  // Taken before the close: the item must reach the device during writeItem, not wait in a buffer.
  EXPECT_EQ(kPathFileAccessError, TakeFailure());
  closeFile(1);
}

}  // namespace
}  // namespace torvapex
