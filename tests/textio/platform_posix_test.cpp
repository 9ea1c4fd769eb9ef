/*
 * Checks how system errors become failure numbers, first by calling the two mapping functions with
 * chosen errno values, then by working on real files in a temporary folder. The file tests open,
 * write, read and close by file number through the text file operations, and compare the outcome
 * with the bytes on disk and the failure taken afterwards. Each open uses number 1, so a refused
 * open must leave it free for the next one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

using namespace std::string_literals;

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

// ---- Real files, through the text file operations ----

// A fresh temporary folder with the POSIX platform in use.
class PosixFiles : public RealFilesTest {
 protected:
  // Handing the POSIX platform to the base class makes the text file operations in these tests
  // reach the real file system.
  PosixFiles() : RealFilesTest(posixPlatform()) {}
};

TEST_F(PosixFiles, RefusedOpensGiveTheirNumberAndLeaveTheNumberFree) {
  Put("plain.txt", "x");
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    // A std::string, not a C string, so that a name can hold a zero byte.
    std::string name;
    FileMode mode;
    int32_t failure;
  };
  // A backslash must count as a folder separator: on POSIX it is an ordinary name character, so
  // "nofolder\out.csv" would otherwise be created as a file. The name with a zero byte must be
  // refused whole, because a system call would stop at that byte and create "out".
  const Case cases[] = {
      {"missing.fa", FileMode::kReading, kFileNotFound},
      {"nofolder/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder/deeper/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder\\out.csv", FileMode::kWriting, kPathNotFound},
      {"plain.txt/in.fa", FileMode::kReading, kPathNotFound},
      {"plain.txt/out.csv", FileMode::kWriting, kPathNotFound},
      {"folder", FileMode::kReading, kPermissionDenied},
      {"folder", FileMode::kWriting, kPermissionDenied},
      {"folder\\", FileMode::kReading, kPermissionDenied},
      {std::string("out\0.csv", 8), FileMode::kWriting, kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"" +
                 (c.mode == FileMode::kWriting ? " for writing" : ""));
    openFile(Path(c.name), c.mode, 1);
    EXPECT_EQ(c.failure, TakeFailure());
    EXPECT_EQ(1, freeFileNumber());
  }
  // Nothing was created by the refused opens.
  EXPECT_FALSE(std::filesystem::exists(Path("out")));
  EXPECT_FALSE(std::filesystem::exists(Path("nofolder")));
  // Opening "plain.txt/out.csv" for writing must not have emptied the file that stands in the
  // folder's place.
  EXPECT_EQ("x", Get("plain.txt"));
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

// The first flag of writeItem adds a space after the item, the second a CR LF: " 1" with both set
// becomes " 1 " and the line end.
TEST_F(PosixFiles, WrittenItemsReadBackWithTheirLineEnds) {
  std::filesystem::create_directory(Path("out"));
  const std::string name = Path("out") + "\\report.csv";
  openFile(name, FileMode::kWriting, 1);
  writeItem(1, "Bin,", false, false);
  writeItem(1, " 0", true, false);
  writeItem(1, ",", false, false);
  writeItem(1, " 1", true, true);
  // Each item is in the file before the close.
  EXPECT_EQ("Bin, 0 , 1 \r\n", Get("out/report.csv"));
  writeItem(1, "Same overhang,\xe9\0"s, false, true);
  closeFile(1);
  ASSERT_EQ(0, TakeFailure());
  EXPECT_EQ("Bin, 0 , 1 \r\nSame overhang,\xe9\0\r\n"s, Get("out/report.csv"));

  // Small blocks split the line ends. With blocks of 3 the first line's CR, at offset 11, ends one
  // block and its LF begins the next, yet no empty line may appear. The default size comes last,
  // so the loop leaves it set.
  for (const size_t blockSize : {size_t{1}, size_t{3}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    openFile(name, FileMode::kReading, 1);
    EXPECT_EQ(
        (std::vector<std::string>{"Bin, 0 , 1 ", "Same overhang,\xe9\0"s}),
        ReadAll(1));
    EXPECT_EQ(0, TakeFailure());
    closeFile(1);
  }
}

TEST_F(PosixFiles, OpenForWritingEmptiesAnExistingFile) {
  Put("old.csv", "old report\r\n");
  openFile(Path("old.csv"), FileMode::kWriting, 1);
  closeFile(1);
  EXPECT_EQ(0, TakeFailure());
  // Tells a file that was emptied from one that was removed.
  EXPECT_TRUE(std::filesystem::exists(Path("old.csv")));
  EXPECT_EQ("", Get("old.csv"));
}

TEST_F(PosixFiles, DataAppendedByAnotherProgramIsRead) {
  Put("growing.fa", "");
  openFile(Path("growing.fa"), FileMode::kReading, 1);
  // Meeting the end must not be remembered as final, or the data appended next would go unread.
  // The temporary ofstream closes at the end of its statement, so the bytes are in the file before
  // ReadAll.
  EXPECT_TRUE(atEndOfFile(1));
  std::ofstream(Path("growing.fa"), std::ios::binary | std::ios::app)
      << ">r\r\nACGT\r\n";
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  EXPECT_EQ(0, TakeFailure());
}

TEST_F(PosixFiles, LargeFileReadsWholeAcrossBlocks) {
  // Lines of varying length and every line-end form, over several default
  // blocks.
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string contents;
  std::vector<std::string> expected;
  // Lengths run from 1 to 150 and are never 0, so a lone CR is always followed by a letter and
  // cannot join the next line's end into one pair.
  for (int i = 0; contents.size() < 3 * kDefaultReadBlockSize + 777; ++i) {
    std::string line(static_cast<size_t>(1 + i * 37 % 150),
                     static_cast<char>('A' + i % 26));
    contents += line + ends[i % 4];
    expected.push_back(line);
  }
  Put("big.fa", contents);
  openFile(Path("big.fa"), FileMode::kReading, 1);
  const std::vector<std::string> lines = ReadAll(1);
  EXPECT_EQ(0, TakeFailure());
  // Must stop the test on a mismatch, because the loop below indexes expected by the count of
  // lines read.
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(expected[i], lines[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace torvapex
