// The reading path below the line logic on real files, where the blocks are
// read ahead on the reader thread: the lines, the failures and the end of the
// data must be exactly those of reading inline.

#include "textio/block_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/gzip_maker.h"
#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/platform.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// The system's platform, with the Nth read (counted from 1 over the test; 0 for
// never) failing with 75. Reads happen on the reader thread.
std::atomic<int> gReads{0};
std::atomic<int> gFailRead{0};

int64_t countedRead(PlatformHandle handle, void* buffer, size_t size) {
  if (++gReads == gFailRead.load()) return -75;
  return systemPlatform().readBytes(handle, buffer, size);
}

Platform countedPlatform() {
  Platform counted = systemPlatform();
  counted.readBytes = countedRead;
  return counted;
}

class ReadAhead : public RealFilesTest {
 protected:
  ReadAhead() : RealFilesTest(countedPlatform()) {
    gReads = 0;
    gFailRead = 0;
  }

  void SetUp() override {
    RealFilesTest::SetUp();
    ASSERT_TRUE(platform().readsFromAnyThread);
  }

  std::string Path() const { return RealFilesTest::Path("genome.fa"); }

  void Put(const std::string& bytes, bool append = false) const {
    RealFilesTest::Put("genome.fa", bytes, append);
  }
};

// Lines short and long (past the blocks' headroom, so gathered in the line
// buffer, and back), with every line-end form, at block sizes that make lines
// cross many blocks. (Tiny blocks are the inline reader's tests.)
TEST_F(ReadAhead, LinesAreThoseOfTheFileAtEveryBlockSize) {
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string contents;
  std::vector<std::string> expected;
  const size_t lengths[] = {0,
                            1,
                            70,
                            kBlockHeadroom - 1,
                            kBlockHeadroom,
                            kBlockHeadroom + 1,
                            3 * kBlockHeadroom + 5,
                            80,
                            2};
  for (size_t i = 0; i < std::size(lengths); ++i) {
    std::string line(lengths[i], static_cast<char>('A' + i));
    contents += line + ends[i % 4];
    expected.push_back(line);
  }
  contents += "last";
  expected.push_back("last");
  Put(contents);
  for (size_t block :
       {size_t{997}, size_t{4096}, size_t{100000}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    setReadBlockSize(block);
    openFile(Path(), FileMode::kReading, 1);
    const std::vector<std::string> lines = ReadAll(1);
    EXPECT_EQ(0, TakeFailure());
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(expected[i], lines[i]) << "line " << i;
    }
    closeFile(1);
  }
}

// A read that fails ahead of the reader is reported only where the data runs
// out, and the next read asks for the same bytes again.
TEST_F(ReadAhead, AFailedReadIsReportedWhereTheDataRunsOutAndLosesNothing) {
  Put("AAAA\nBBBB\nCCCC\nDDDD\n");
  setReadBlockSize(5);
  gFailRead = 3;  // the read of "CCCC\n"
  openFile(Path(), FileMode::kReading, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string line = "before";
  readLine(1, line);
  EXPECT_EQ("AAAA", line);
  EXPECT_EQ(0, TakeFailure());
  // "BBBB" ends its block; the byte after its line end is in the failed one.
  readLine(1, line);
  EXPECT_EQ(75, TakeFailure());
  EXPECT_EQ("AAAA", line);  // a failed read leaves the variable
  EXPECT_EQ((std::vector<std::string>{"BBBB", "CCCC", "DDDD"}), ReadAll(1));
  EXPECT_EQ(0, TakeFailure());
}

// The reader thread meets the end of the file long before the program does;
// data added meanwhile is still read, and joins the unfinished last line as
// it does when the blocks are read inline.
TEST_F(ReadAhead, DataAddedAfterTheReadAheadMetTheEndIsRead) {
  Put(">r\nAC");
  openFile(Path(), FileMode::kReading, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string line;
  readLine(1, line);
  EXPECT_EQ(">r", line);
  Put("GT\nTT\n", true);
  EXPECT_EQ((std::vector<std::string>{"ACGT", "TT"}), ReadAll(1));
  EXPECT_EQ(0, TakeFailure());
}

TEST_F(ReadAhead, ClosingAFileWhoseReadAheadIsPendingStopsItsThread) {
  std::string contents;
  for (int i = 0; i < 20000; ++i) contents += "ACGTACGTACGT\n";
  Put(contents);
  setReadBlockSize(64);
  for (int run = 0; run < 50; ++run) {
    openFile(Path(), FileMode::kReading, 1);
    std::string line;
    readLine(1, line);
    EXPECT_EQ("ACGTACGTACGT", line);
    closeFile(1);
  }
  EXPECT_EQ(0, TakeFailure());
}

// ---- Compressed files, inflated on the reader thread ----

std::string GenomeText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += i % 500 == 0 ? ">record " + std::to_string(i) + "\r\n"
                         : std::string(60 + i % 7, "ACGT"[i % 4]) + "\n";
  }
  return text;
}

std::vector<std::string> PlainLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != text.npos; from = at + 1) {
    const size_t end = at > from && text[at - 1] == '\r' ? at - 1 : at;
    lines.push_back(text.substr(from, end - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

TEST_F(ReadAhead, CompressedFilesGiveTheLinesOfTheirText) {
  const std::string text = GenomeText(40000);
  const std::vector<std::string> expected = PlainLines(text);
  for (const std::string& file :
       {gzipMember(text), bgzfFile(text), gzipMembers(text, {5, 1000000})}) {
    Put(file);
    for (size_t block : {size_t{997}, kDefaultReadBlockSize}) {
      SCOPED_TRACE("block size " + std::to_string(block));
      setReadBlockSize(block);
      openFile(Path(), FileMode::kReading, 1);
      EXPECT_EQ(0, TakeFailure());
      EXPECT_TRUE(expected == ReadAll(1));
      EXPECT_EQ(0, TakeFailure());
      EXPECT_TRUE(atEndOfFile(1));
      closeFile(1);
    }
  }
}

// Damage met ahead of the reader is raised where the text before it runs out,
// once; then the input ends.
TEST_F(ReadAhead, DamageInACompressedFileIsRaisedOnceWhereItsTextRunsOut) {
  const std::string text = GenomeText(40000);
  const std::string first = gzipMember(text.substr(0, 1000000));
  const std::string file = first + "not a member";
  Put(file);
  openFile(Path(), FileMode::kReading, 1);
  EXPECT_EQ(0, TakeFailure());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::string> before = ReadAll(1);
  EXPECT_EQ(75, TakeFailure());
  std::vector<std::string> lines = before;
  const std::vector<std::string> after = ReadAll(1);
  EXPECT_EQ(0, TakeFailure());
  lines.insert(lines.end(), after.begin(), after.end());
  EXPECT_TRUE(PlainLines(text.substr(0, 1000000)) == lines);
  EXPECT_TRUE(atEndOfFile(1));
  EXPECT_EQ(0, TakeFailure());
}

// A failing read of the compressed file on the reader thread: raised at the
// read that runs out of text, and nothing is lost.
TEST_F(ReadAhead, AFailedReadOfACompressedFileLosesNothing) {
  const std::string text = GenomeText(40000);
  Put(bgzfFile(text));
  setReadBlockSize(4096);
  gFailRead = 3;
  openFile(Path(), FileMode::kReading, 1);
  EXPECT_EQ(0, TakeFailure());
  std::vector<std::string> lines = ReadAll(1);
  EXPECT_EQ(75, TakeFailure());
  const std::vector<std::string> rest = ReadAll(1);
  EXPECT_EQ(0, TakeFailure());
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_TRUE(PlainLines(text) == lines);
}

TEST_F(ReadAhead, ClosingACompressedFileWhoseInflationIsPendingStopsItsThread) {
  Put(gzipMember(GenomeText(40000)));
  setReadBlockSize(4096);
  for (int run = 0; run < 30; ++run) {
    openFile(Path(), FileMode::kReading, 1);
    std::string line;
    readLine(1, line);
    EXPECT_EQ(">record 0", line);
    closeFile(1);
  }
  EXPECT_EQ(0, TakeFailure());
}

// A file cut short while its blocks lie read ahead: nothing past its new end
// is handed on, so the lines are those of its first max(S, H) bytes (S the new
// size, H the bytes handed on before it shrank), not of the bytes read ahead.
TEST_F(ReadAhead, AFileCutShortAfterItWasReadAheadEndsAtItsNewSize) {
  std::string contents;
  while (contents.size() < 40000) {
    contents += std::string(79, static_cast<char>('A' + contents.size() % 26));
    contents += '\n';
  }
  Put(contents);
  setReadBlockSize(4096);
  openFile(Path(), FileMode::kReading, 1);
  std::string first;
  readLine(1, first);
  // Until the reader thread has read ahead as far as the ring holds.
  for (int wait = 0; wait < 2000 && fileBytesRead(1) < 5 * 4096; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(fileBytesRead(1), 5 * 4096u);
  const size_t size = 3 * 4096 + 100;
  Put(contents.substr(0, size));  // emptied and written again: the new size
  std::vector<std::string> lines = {first};
  const std::vector<std::string> rest = ReadAll(1);
  EXPECT_EQ(0, TakeFailure());
  lines.insert(lines.end(), rest.begin(), rest.end());
  size_t read = 0;
  for (const std::string& line : lines) read += line.size() + 1;
  // The last line is cut by the new end and so has no line end of its own.
  EXPECT_EQ(read - 1, size);
  EXPECT_TRUE(atEndOfFile(1));
  closeFile(1);
}

}  // namespace
}  // namespace torvapex
