// The conformance suite of the platform record: what every platform must do
// with the system's own files, folders and clock. Instantiated once per
// platform by its own test file (see platform_conformance.h).

#include "platform_conformance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

using namespace std::string_literals;

// ---- Opening ----

TEST_P(PlatformConformance, RefusedOpensGiveTheirNumberAndLeaveTheNumberFree) {
  Put("plain.txt", "x");
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    std::string name;
    FileMode mode;
    int32_t failure;
  };
  const Case cases[] = {
      {"missing.fa", FileMode::kReading, kFileNotFound},
      {"nofolder/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder/deeper/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder\\deeper/in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder\\out.csv", FileMode::kWriting, kPathNotFound},
      {"nofolder/out.csv", FileMode::kWriting, kPathNotFound},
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
  EXPECT_EQ("x", Get("plain.txt"));
}

TEST_P(PlatformConformance, BothSeparatorsNameFolders) {
  std::filesystem::create_directory(Path("out"));
  // Every '/' and '\' separates folders, so each name is the file sub.csv in
  // out.
  for (const char* name : {"/out/sub.csv", "\\out\\sub.csv", "/out\\sub.csv"}) {
    SCOPED_TRACE(name);
    openFile(folder_ + name, FileMode::kWriting, 1);
    writeItem(1, name, false, true);
    closeFile(1);
    ASSERT_EQ(0, TakeFailure());
    EXPECT_EQ(std::string(name) + "\r\n", Get("out/sub.csv"));
  }
}

TEST_P(PlatformConformance, OpenForWritingEmptiesAnExistingFile) {
  Put("old.csv", "old report\r\n");
  openFile(Path("old.csv"), FileMode::kWriting, 1);
  closeFile(1);
  EXPECT_EQ(0, TakeFailure());
  EXPECT_TRUE(std::filesystem::exists(Path("old.csv")));
  EXPECT_EQ("", Get("old.csv"));
}

// ---- Reading and writing ----

TEST_P(PlatformConformance, WrittenItemsReadBackWithTheirLineEnds) {
  std::filesystem::create_directory(Path("out"));
  const std::string name = Path("out") + "\\report.csv";
  openFile(name, FileMode::kWriting, 1);
  writeItem(1, "Bin,", false, false);
  writeItem(1, " 0", true, false);
  writeItem(1, ",", false, false);
  writeItem(1, " 1", true, true);
  // Each item is in the file before the close, bytes as they are.
  EXPECT_EQ("Bin, 0 , 1 \r\n", Get("out/report.csv"));
  writeItem(1, "Same overhang,\xe9\0\n\x1a"s, false, true);
  closeFile(1);
  ASSERT_EQ(0, TakeFailure());
  EXPECT_EQ("Bin, 0 , 1 \r\nSame overhang,\xe9\0\n\x1a\r\n"s,
            Get("out/report.csv"));

  for (const size_t blockSize : {size_t{1}, size_t{3}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    openFile(name, FileMode::kReading, 1);
    // The byte 26 after the second line end ends the data.
    EXPECT_EQ(
        (std::vector<std::string>{"Bin, 0 , 1 ", "Same overhang,\xe9\0"s}),
        ReadAll(1));
    EXPECT_EQ(0, TakeFailure());
    closeFile(1);
  }
}

// The record's own calls: every byte value goes out and comes back as it is,
// the size is the one of the moment, and a read at the end gives 0.
TEST_P(PlatformConformance, BytesGoOutAndComeBackAsTheyAre) {
  std::string bytes;
  for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i % 256);
  const PlatformHandle out = Tested().openPath(Path("bytes.bin"), true);
  ASSERT_GE(out, 0);
  EXPECT_EQ(0, Tested().fileSize(out));
  ASSERT_EQ(0, Tested().writeBytes(out, bytes.data(), 256));
  EXPECT_EQ(256, Tested().fileSize(out));
  ASSERT_EQ(0, Tested().writeBytes(out, bytes.data() + 256, 512));
  EXPECT_EQ(768, Tested().fileSize(out));
  Tested().closeHandle(out);
  EXPECT_EQ(bytes, Get("bytes.bin"));

  const PlatformHandle in = Tested().openPath(Path("bytes.bin"), false);
  ASSERT_GE(in, 0);
  EXPECT_EQ(768, Tested().fileSize(in));
  std::string back;
  char buffer[100];
  for (int guard = 0; guard < 100; ++guard) {
    const int64_t got = Tested().readBytes(in, buffer, sizeof buffer);
    ASSERT_GE(got, 0);
    ASSERT_LE(got, static_cast<int64_t>(sizeof buffer));
    if (got == 0) break;
    back.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(bytes, back);
  EXPECT_EQ(0, Tested().readBytes(in, buffer, sizeof buffer));
  // Another program's bytes appended meanwhile count in the size.
  Put("bytes.bin", "more", true);
  EXPECT_EQ(772, Tested().fileSize(in));
  Tested().closeHandle(in);
}

TEST_P(PlatformConformance, DataAppendedByAnotherProgramIsRead) {
  Put("growing.fa", "");
  openFile(Path("growing.fa"), FileMode::kReading, 1);
  EXPECT_TRUE(atEndOfFile(1));
  std::ofstream(Path("growing.fa"), std::ios::binary | std::ios::app)
      << ">r\r\nACGT\r\n";
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT"}), ReadAll(1));
  EXPECT_EQ(0, TakeFailure());
}

TEST_P(PlatformConformance, LargeFileReadsWholeAcrossBlocks) {
  // Lines of varying length and every line-end form, over several default
  // blocks.
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string contents;
  std::vector<std::string> expected;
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
  ASSERT_EQ(expected.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(expected[i], lines[i]) << "line " << i;
  }
}

// A file of more than 4 GB whose size and end test need all 64 bits: the bytes
// before its last line are a hole, so it takes no room on the disk.
TEST_P(PlatformConformance, SizesBeyond4GbAreExact) {
  const int64_t hole = (int64_t{1} << 32) + 12345;
  ASSERT_TRUE(
      GetParam().makeFileWithHole(Path("big.fa"), hole, "\r\nACGT\r\n"));

  const PlatformHandle handle = Tested().openPath(Path("big.fa"), false);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(hole + 8, Tested().fileSize(handle));
  Tested().closeHandle(handle);
}

// ---- The program folder and the current directory ----

TEST_P(PlatformConformance, ProgramFolderIsAnExistingFolder) {
  const std::string folder = Tested().programFolder(nullptr);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
}

TEST_P(PlatformConformance, RelativeNamesNameFilesInTheChangedDirectory) {
  std::error_code error;
  const std::filesystem::path before = std::filesystem::current_path(error);
  ASSERT_FALSE(error);
  std::filesystem::create_directory(Path("here"));
  Tested().changeDirectory(Path("here"));
  openFile("relative.csv", FileMode::kWriting, 1);
  writeItem(1, "x", false, true);
  closeFile(1);
  EXPECT_EQ(0, TakeFailure());
  // A folder that is not there leaves the current directory as it was.
  Tested().changeDirectory(Path("missing"));
  const std::filesystem::path after = std::filesystem::current_path(error);
  Tested().changeDirectory(before.string());
  EXPECT_EQ("x\r\n", Get("here/relative.csv"));
  EXPECT_TRUE(std::filesystem::equivalent(after, Path("here"), error)) << after;
}

// ---- The clock ----

TEST_P(PlatformConformance, TheClockCountsMillisecondsAndNeverGoesBack) {
  const int64_t start = Tested().monotonicMilliseconds();
  int64_t last = start;
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = Tested().monotonicMilliseconds();
    ASSERT_GE(now, last);
    last = now;
  }
  // Milliseconds, not seconds or microseconds; the upper bound leaves a busy
  // machine ample room.
  Tested().sleepMilliseconds(30);
  const int64_t elapsed = Tested().monotonicMilliseconds() - start;
  EXPECT_GE(elapsed, 15);
  EXPECT_LT(elapsed, 10000);
}

}  // namespace
}  // namespace torvapex
