// Compressed input through the text-file operations, on the in-memory
// platform (every block read inline): the lines of a gzip or BGZF file are
// those of the text it holds, damage raises 75 once at a read and then the
// input ends, and a file that does not begin with the gzip signature is read
// as it is.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_platform.h"
#include "support/gzip_maker.h"
#include "support/real_files.h"
#include "textio/failure.h"
#include "textio/inflater.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

using namespace std::string_literals;

const size_t kBlockSizes[] = {1, 2, 3, 4, 5, 7, 64, kDefaultReadBlockSize};

int32_t TakeFailure() { return takePendingFailure(); }

// What reading a file the way the program does gave: the lines, and each
// failure with the number of lines read before it. After a failure the
// reading goes on (as after the answer Yes) until the end test is true.
struct Reading {
  std::vector<std::string> lines;
  std::vector<std::pair<int32_t, size_t>> failures;
  int32_t openFailure = 0;
};

class CompressedFileTest : public testing::Test {
 protected:
  ~CompressedFileTest() override { setReadBlockSize(kDefaultReadBlockSize); }

  Reading Read(const std::string& contents, bool throughView = false) {
    fake_.state().files["in.fa"] = contents;
    Reading reading;
    openFile("in.fa", FileMode::kReading, 1);
    reading.openFailure = TakeFailure();
    for (int guard = 0; guard < 100000 && !atEndOfFile(1); ++guard) {
      EXPECT_EQ(0, TakeFailure());
      bool read = true;
      std::string line;
      if (throughView) {
        std::string_view view;
        read = readLineView(1, view);
        line = view;
      } else {
        line = "kept";
        readLine(1, line);
      }
      if (const int32_t failure = TakeFailure(); failure != 0) {
        reading.failures.emplace_back(failure, reading.lines.size());
        if (throughView) {
          EXPECT_FALSE(read);
        } else {
          EXPECT_EQ("kept", line);
        }
      } else {
        reading.lines.push_back(line);
      }
    }
    EXPECT_EQ(0, TakeFailure());
    closeFile(1);
    return reading;
  }

  ScopedFakePlatform fake_;
};

// Every line-end form, byte 26 anywhere, bytes 0 and 128..255, empty lines.
// Byte 26 is written \032: a \x escape would take the letters after it in.
const std::string kContents[] = {
    "a\r\nb\r\n",
    "a\r\nb",
    "a\n\rb",
    "a\r\rb",
    "a\n\nb",
    "a\r\n\r\n",
    "a\n\r\r\n",
    "\r\n",
    "\n\r\n\r",
    "a\r",
    "a\032b\r\n",
    "\032a\r\n",
    "ab\r\n\032cd\r\n",
    "ab\r\032cd",
    ">rec 1\r\nGATTACA\r\nCATGAAAAAATTCC\r\n>rec 2\r\nTT",
    "\0a\x80\xff\r\n\xfe\0"s,
    "ACGT\n\x1f\x8b\x08 a signature inside the text\n",
};

TEST_F(CompressedFileTest, CompressedFilesGiveTheLinesOfTheirText) {
  for (const std::string& text : kContents) {
    // Cut into members at a few places, the line ends among them.
    std::vector<std::string> forms = {gzipMember(text), bgzfFile(text, 1),
                                      bgzfFile(text, 3)};
    for (size_t cut = 1; cut < text.size(); cut += 2) {
      forms.push_back(gzipMembers(text, {cut}));
    }
    for (const size_t blockSize : kBlockSizes) {
      setReadBlockSize(blockSize);
      const Reading plain = Read(text);
      for (size_t form = 0; form < forms.size(); ++form) {
        for (const bool throughView : {false, true}) {
          SCOPED_TRACE("text \"" + text + "\", form " + std::to_string(form) +
                       ", block size " + std::to_string(blockSize) +
                       (throughView ? ", through the view, " : ", ") +
                       inflaterName());
          const Reading compressed = Read(forms[form], throughView);
          EXPECT_EQ(0, compressed.openFailure);
          EXPECT_TRUE(compressed.failures.empty());
          EXPECT_EQ(plain.lines, compressed.lines);
        }
      }
    }
  }
}

TEST_F(CompressedFileTest, LongLinesAndManyBlocks) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += ">r" + std::to_string(i) + "\n" +
            std::string(static_cast<size_t>(i * 37 % 5000), "ACGT"[i % 4]) +
            (i % 3 == 0 ? "\r\n" : "\n");
  }
  text += std::string(200000, 'G');  // past a block's headroom
  for (const size_t blockSize : {size_t{4096}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    const Reading plain = Read(text);
    EXPECT_EQ(plain.lines, Read(gzipMember(text)).lines);
    EXPECT_EQ(plain.lines, Read(bgzfFile(text)).lines);
    EXPECT_EQ(plain.lines, Read(gzipMembers(text, {1000, 50000})).lines);
  }
}

TEST_F(CompressedFileTest, FilesNotBeginningWithTheSignatureAreText) {
  // Each line end a single byte: the expected lines are cut at every one.
  const std::string texts[] = {
      "",
      "\x1f",
      "\x1f\x8b",
      "\x1f\n",
      "\x1f\x8b\n",
      "\x1f\x8b\x07\x00\nACGT\n"s,
      "\x1f\x8c\x08\nA",
      "\x8b\x08\x1f\n",
      " \x1f\x8b\x08\n",
  };
  for (const std::string& text : texts) {
    for (const size_t blockSize : kBlockSizes) {
      SCOPED_TRACE("text of " + std::to_string(text.size()) +
                   " bytes, block size " + std::to_string(blockSize));
      setReadBlockSize(blockSize);
      const Reading reading = Read(text);
      EXPECT_EQ(0, reading.openFailure);
      EXPECT_TRUE(reading.failures.empty());
      std::vector<std::string> expected;
      size_t from = 0;
      for (size_t at; (at = text.find_first_of("\r\n", from)) != text.npos;
           from = at + 1) {
        expected.push_back(text.substr(from, at - from));
      }
      if (from < text.size()) expected.push_back(text.substr(from));
      EXPECT_EQ(expected, reading.lines);
    }
  }
}

// A failing read of the compressed file itself raises its number at the read
// that runs out of text, and the next read goes on where it was.
TEST_F(CompressedFileTest, FailingReadsOfTheFileLoseNoLine) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "ACGTTGCA" + std::to_string(i) + "\n";
  const std::vector<std::string> files = {gzipMembers(text, {100, 2000}),
                                          bgzfFile(text, 500)};
  setReadBlockSize(64);
  const Reading plain = Read(text);
  for (const std::string& file : files) {
    fake_.state().readCount = 0;
    fake_.state().failReadNumber = 0;
    Read(file);
    const int reads = fake_.state().readCount;
    for (int failing = 1; failing <= reads; ++failing) {
      for (const int failure : {kPermissionDenied, kPathFileAccessError}) {
        SCOPED_TRACE("read " + std::to_string(failing) + " fails with " +
                     std::to_string(failure));
        fake_.state().readCount = 0;
        fake_.state().failReadNumber = failing;
        fake_.state().failReadWith = failure;
        const Reading reading = Read(file);
        // The first read is the open's: it fails the open.
        if (failing == 1) {
          EXPECT_EQ(failure, reading.openFailure);
          EXPECT_TRUE(reading.failures.empty());
        } else {
          EXPECT_EQ(0, reading.openFailure);
          ASSERT_EQ(1u, reading.failures.size());
          EXPECT_EQ(failure, reading.failures[0].first);
        }
        EXPECT_EQ(plain.lines, reading.lines);
      }
    }
  }
  fake_.state().failReadNumber = 0;
}

// `file` with the byte at `offset` (from the end when negative) changed.
std::string Flipped(std::string file, long offset) {
  const size_t at = offset >= 0 ? static_cast<size_t>(offset)
                                : file.size() - static_cast<size_t>(-offset);
  file[at] = static_cast<char>(file[at] ^ 0x55);
  return file;
}

// Damage at the start, in the middle and at the end of a file: 75 once, at a
// read (never at the open), then the end test is true after the lines
// decoded before the damage was found, whose start is the file's text.
TEST_F(CompressedFileTest, DamageRaises75OnceAtAReadThenTheInputEnds) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text +=
        (i % 100 == 0 ? ">record " : "ACGTNACGTAC") + std::to_string(i) + "\n";
  }
  const std::string half1 = text.substr(0, text.size() / 2);
  const std::string half2 = text.substr(text.size() / 2);
  const std::string one = gzipMember(text);
  const std::string two = gzipMember(half1) + gzipMember(half2);
  const std::string bgzf = bgzfFile(text, 4096);
  struct Case {
    const char* what;
    std::string file;
    size_t wholeLines;  // lines that must come out whole before the failure
  };
  const size_t halfLines =
      static_cast<size_t>(std::count(half1.begin(), half1.end(), '\n'));
  const Case cases[] = {
      {"start: signature alone", "\x1f\x8b\x08", 0},
      {"start: header cut short", one.substr(0, 8), 0},
      {"start: reserved header flags", Flipped(one, 3), 0},
      {"start: deflate data", Flipped(one, 11), 0},
      {"middle: deflate data of the second member",
       Flipped(two, static_cast<long>(two.size() - 2000)), halfLines},
      {"middle: CRC of the first member",
       Flipped(two, static_cast<long>(gzipMember(half1).size()) - 6),
       halfLines - 1},
      {"middle: not a member after the first",
       gzipMember(half1) + "ACGT\n" + gzipMember(half2), halfLines},
      {"middle: file cut inside a member", one.substr(0, one.size() / 2), 0},
      {"end: CRC of a single member", Flipped(one, -6), 2999},
      {"end: length of the last member", Flipped(two, -2), 2999},
      {"end: bytes after the last member", one + "\x1f\x8b", 2999},
      {"end: BGZF without its end-of-file block",
       bgzf.substr(0, bgzf.size() - kBgzfEndOfFile.size()), 2999},
  };
  const std::vector<std::string> allLines = Read(text).lines;
  for (const Case& c : cases) {
    for (const size_t blockSize : {size_t{5}, size_t{4096}, size_t{65536}}) {
      for (const bool throughView : {false, true}) {
        SCOPED_TRACE(
            std::string(c.what) + ", block size " + std::to_string(blockSize) +
            (throughView ? ", through the view, " : ", ") + inflaterName());
        setReadBlockSize(blockSize);
        const Reading reading = Read(c.file, throughView);
        EXPECT_EQ(0, reading.openFailure);
        ASSERT_EQ(1u, reading.failures.size());
        EXPECT_EQ(kPathFileAccessError, reading.failures[0].first);
        EXPECT_GE(reading.failures[0].second, c.wholeLines);
        ASSERT_GE(reading.lines.size(), c.wholeLines);
        ASSERT_LE(reading.lines.size(), allLines.size());
        for (size_t i = 0; i < c.wholeLines; ++i) {
          ASSERT_EQ(allLines[i], reading.lines[i]) << "line " << i;
        }
      }
    }
  }
}

// The lines decoded before the damage are all read, the failure coming where
// the decoded text runs out: a CRC mismatch of a single member at the end of
// its text, so that every line is read, the last one after the failure.
TEST_F(CompressedFileTest, CrcMismatchOfASingleMemberComesAfterItsText) {
  const std::string text = ">r\nACGT\nCATG\n";
  setReadBlockSize(kDefaultReadBlockSize);
  const Reading reading = Read(Flipped(gzipMember(text), -6));
  EXPECT_EQ((std::vector<std::string>{">r", "ACGT", "CATG"}), reading.lines);
  ASSERT_EQ(1u, reading.failures.size());
  // The failure comes at the read of the last line, which looks past its line
  // end; the line itself is read by the next read.
  EXPECT_EQ((std::pair<int32_t, size_t>{kPathFileAccessError, 2}),
            reading.failures[0]);
}

}  // namespace
}  // namespace torvapex
