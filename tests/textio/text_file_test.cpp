/*
 * Runs the text file operations against a fake platform whose files are strings in memory and
 * whose reads, writes and opens can be told to fail. A typical reading test stores bytes in the
 * fake, opens them under a number, collects the lines with ReadAll in one or more of its four
 * ways, and compares them with the expected ones. Two settings outlive a single call: the pending
 * failure, which stops further operations until ClearFailure, and the read block size, which must
 * be set before the open because the open already reads the first block.
 */
#include "textio/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_platform.h"
#include "support/search_levels.h"
#include "textio/block_source.h"
#include "textio/failure.h"

namespace torvapex {
namespace {

using namespace std::string_literals;

// Block sizes at which every line crosses at least one refill, and the default.
const size_t kBlockSizes[] = {1, 2, 3, 4, 5, 6, 7, kDefaultReadBlockSize};

// `bytes` with line-end and other unprintable bytes spelled out.
std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    // Without the cast a byte such as 0xff could be negative where char is signed; it would then
    // count as below 32 and print as ffffffff.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (byte < 32 || byte >= 127) {
      // An escape takes four characters and a terminator, so 8 bytes are enough.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

// Each line is quoted, so a list holding one empty line prints as { "" } and an empty list as { }.
std::string Printable(const std::vector<std::string>& lines) {
  std::string text = "{";
  for (const std::string& line : lines) {
    text += " \"" + Printable(line) + "\"";
  }
  return text + " }";
}

// Looks at the failure without clearing it. A test that goes on afterwards has to call
// ClearFailure itself.
int32_t Pending() { return failureState().pendingFailure; }

// Resets the number and the event flag together, so that the next operation runs again instead of
// being skipped.
void ClearFailure() {
  failureState().pendingFailure = 0;
  failureState().eventFlag.store(false);
}

// How ReadAll reads: readLine, readLineView, the lines already buffered
// first (peekBufferedLines, their bytes taken before any other call) and
// readLineView for the others, or the same with readLineInto and a sink for
// the others, as the digestion does.
enum class Reading { kCopy, kView, kBuffered, kBufferedAndSink };

// A sink that keeps the line in a string.
struct StringSink {
  // The sink is made of plain function pointers, so each function gets its StringSink back through
  // the context pointer.
  static void Append(void* context, const char* data, size_t size) {
    static_cast<StringSink*>(context)->bytes.append(data, size);
  }
  static size_t AppendUntilLineEnd(void* context, const char* data,
                                   size_t size) {
    // Copies the bytes before the offset that lineEndOffset gives and returns how many they were,
    // which tells the caller where in its data the line stopped.
    const size_t taken = lineEndOffset(data, size);
    static_cast<StringSink*>(context)->bytes.append(data, taken);
    return taken;
  }
  // The view points into `bytes` and is good until the string next changes.
  static std::string_view Appended(void* context) {
    return static_cast<StringSink*>(context)->bytes;
  }
  std::string bytes;
  // Holds the address of this very object. A copy of a StringSink would still append to the
  // original, so it is passed by reference and never copied.
  LineSink sink{Append, AppendUntilLineEnd, Appended, this};
};

// readLineInto with a fresh line in `sink`; a line delivered through the sink
// must be one that outgrew the file's buffer.
bool ReadIntoSink(int16_t number, std::string_view& line, StringSink& sink) {
  // Cleared for each call, so what is in the string afterwards came from this line alone.
  sink.bytes.clear();
  bool inSink = false;
  const bool read = readLineInto(number, line, sink.sink, inSink);
  // When the line went to the sink, the view must point at the sink's own bytes rather than at a
  // copy, and the line must be longer than the headroom. When it did not, the sink must be
  // untouched. After a failed read the sink may hold part of a line, which is left unchecked.
  if (inSink) {
    EXPECT_TRUE(read);
    EXPECT_GT(line.size(), kBlockHeadroom);
    EXPECT_EQ(line.data(), sink.bytes.data());
  } else if (read) {
    EXPECT_TRUE(sink.bytes.empty());
  }
  return read;
}

// Reads lines the way the program does (end test, then a read) until the end
// test is true or a failure is raised.
std::vector<std::string> ReadAll(int16_t number, Reading reading) {
  std::vector<std::string> lines;
  BufferedLines buffered;
  StringSink sink;
  const bool peeking =
      reading == Reading::kBuffered || reading == Reading::kBufferedAndSink;
  // `next` is the peeked line to hand out next, and `handedOut` counts the bytes of the peeked
  // lines already used but not yet taken from the file.
  size_t next = 0, handedOut = 0;
  // The limit ends the loop if a broken end test never becomes true, so the test fails instead of
  // hanging.
  for (int guard = 0; guard < 1000000; ++guard) {
    // Once the peeked lines are used up, their bytes are taken before peeking again; otherwise the
    // same lines would come back. For "ab\ncd\r\n" the counts 3 and 4 add up to 7. If the new peek
    // finds no line, the round falls through to the end test and a single read, and the next round
    // peeks again.
    if (peeking && next == buffered.count) {
      takeBufferedLines(number, handedOut);
      handedOut = 0;
      peekBufferedLines(number, buffered);
      next = 0;
    }
    if (peeking && next < buffered.count) {
      // The end test is false here, and the read takes the line's bytes.
      lines.emplace_back(buffered.lines[next]);
      handedOut += buffered.taken[next++];
      continue;
    }
    if (atEndOfFile(number)) break;
    if (reading == Reading::kCopy) {
      // The old text must be replaced, not appended to. If the read fails, it stays and ends up in
      // the result, where it shows.
      std::string line = "previous";
      readLine(number, line);
      lines.push_back(line);
    } else if (reading == Reading::kBufferedAndSink) {
      std::string_view line;
      EXPECT_TRUE(ReadIntoSink(number, line, sink));
      lines.emplace_back(line);
    } else {
      std::string_view line;
      EXPECT_TRUE(readLineView(number, line));
      // Copied at once, because the next read may reuse the memory behind the view.
      lines.emplace_back(line);
    }
    if (failurePending()) break;
  }
  // Both breaks leave `handedOut` at 0. It can be larger if the loop limit is reached among peeked
  // lines, and then their bytes still have to be taken.
  takeBufferedLines(number, handedOut);
  return lines;
}

std::vector<std::string> ReadAll(int16_t number, bool throughView) {
  return ReadAll(number, throughView ? Reading::kView : Reading::kCopy);
}

const Reading kReadings[] = {Reading::kCopy, Reading::kView, Reading::kBuffered,
                             Reading::kBufferedAndSink};

const char* ReadingName(Reading reading) {
  switch (reading) {
    case Reading::kCopy:
      return "readLine";
    case Reading::kView:
      return "readLineView";
    case Reading::kBuffered:
      return "buffered lines";
    case Reading::kBufferedAndSink:
      return "buffered lines and a sink";
  }
  // Reached for a value outside the enum. With no default label, a compiler can warn when a new
  // way of reading has no name here.
  return "?";
}

class TextFileTest : public testing::Test {
 protected:
  // The block size is not part of the fixture and would stay for the next test. Restoring it here
  // works even when an ASSERT leaves a test early.
  ~TextFileTest() override { setReadBlockSize(kDefaultReadBlockSize); }

  FakePlatformState& State() { return fake_.state(); }

  // Puts `contents` in "in.txt" and opens it for reading under number 1.
  void OpenForReading(const std::string& contents) {
    State().files["in.txt"] = contents;
    openFile("in.txt", FileMode::kReading, 1);
    // A failed ASSERT leaves this helper, not the test that called it, so the test goes on with
    // the failure recorded.
    ASSERT_EQ(0, Pending());
  }

  ScopedFakePlatform fake_;
};

// ---- Lines and line ends ----

TEST_F(TextFileTest, LinesAndEndsAtEveryBlockSize) {
  struct Case {
    std::string contents;
    std::vector<std::string> lines;
  };
  // "\r\n" and "\n\r" are one line end each, and so is either byte alone; the same byte twice is
  // two. So "a\n\r\r\n" is "a" and an empty line. An end at the very end of the data adds no
  // further line, and byte 26 ends the data wherever it stands. Some literals are split after \x1a
  // because a following letter such as b would be read as part of the hex escape.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\n\r\r\n", {"a", ""}},
      {"a\r\n\n", {"a", ""}},
      {"\r\n", {""}},
      {"\n\r\n\r", {"", ""}},
      {"a\r", {"a"}},
      {"a\n", {"a"}},
      {"a\x1a"
       "b\r\n",
       {"a"}},
      {"\x1a"
       "a\r\n",
       {}},
      {"ab\r\n\x1a"
       "cd\r\n",
       {"ab"}},
      {"ab\r\x1a"
       "cd",
       {"ab"}},
      {"GATTACA\r\nCATGAAAAAATTCC\r\n>rec 2\r\nTT",
       {"GATTACA", "CATGAAAAAATTCC", ">rec 2", "TT"}},
      {"0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\nx",
       {"0123456789abcdefghijklmnopqrstuvwxyz0123456789", "x"}},
      // Bytes 0 and 128..255 belong to the line.
      {"\0a\x80\xff\r\n\xfe\0"s, {"\0a\x80\xff"s, "\xfe\0"s}},
  };
  for (const Case& c : cases) {
    // Small blocks put each kind of boundary at a refill: between the two bytes of a line end,
    // before the marker and inside a line. All four ways of reading must agree at each size.
    for (const size_t blockSize : kBlockSizes) {
      for (const Reading reading : kReadings) {
        SCOPED_TRACE("contents \"" + Printable(c.contents) + "\", block size " +
                     std::to_string(blockSize) + ", " + ReadingName(reading));
        setReadBlockSize(blockSize);
        OpenForReading(c.contents);
        const std::vector<std::string> lines = ReadAll(1, reading);
        EXPECT_EQ(c.lines, lines) << "expected " << Printable(c.lines)
                                  << ", got " << Printable(lines);
        EXPECT_EQ(0, Pending());
        closeFile(1);
        ClearFailure();
      }
    }
  }
}

TEST_F(TextFileTest, LongLineGrowsTheBufferAndComesBackWhole) {
  std::string longLine;
  for (size_t i = 0; longLine.size() < 3 * kDefaultReadBlockSize + 123; ++i) {
    // As 7 and 256 share no factor, i * 7 % 256 goes through all 256 byte values. The three that
    // would end the line or the data are left out, so the line holds the other 253 in turn, zero
    // and the high bytes included.
    const char c = static_cast<char>(i * 7 % 256);
    if (c != '\r' && c != '\n' && c != '\x1a') longLine += c;
  }
  for (const size_t blockSize :
       {size_t{7}, size_t{4096}, size_t{65536}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    OpenForReading("first\r\n" + longLine + "\r\nlast\r\n");
    std::string line;
    readLine(1, line);
    EXPECT_EQ("first", line);
    // At each of these block sizes the line is longer than a block, so it has to be put together
    // from several reads. The short lines before and after it show that the position is still
    // right.
    readLine(1, line);
    EXPECT_TRUE(line == longLine)
        << "long line of " << line.size() << " bytes differs";
    readLine(1, line);
    EXPECT_EQ("last", line);
    EXPECT_TRUE(atEndOfFile(1));
    EXPECT_EQ(0, Pending());
    closeFile(1);
  }
}

// Lines around the headroom that a block keeps for the unfinished line, and
// far beyond it, with every line end, the end marker and the end of the data
// after them.
std::string LongLinesFile(std::vector<std::string>& lines) {
  // A mark every 97 bytes makes a lost, doubled or shifted piece visible in a line of otherwise
  // equal letters. The marks lie between 'A' and '}' (at i = 97 it is 'e'), so none is a line end
  // or the end marker.
  const auto pattern = [](size_t length, char base) {
    std::string line(length, base);
    for (size_t i = 0; i < length; i += 97)
      line[i] = static_cast<char>(i % 61 + 'A');
    return line;
  };
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r", "\n"};
  // Paired with `ends` by index, so both arrays need the same number of entries.
  const size_t lengths[] = {kBlockHeadroom - 1, kBlockHeadroom,
                            kBlockHeadroom + 1, 3 * kBlockHeadroom + 17,
                            kDefaultReadBlockSize + 5};
  std::string contents;
  // `lines` is a result as well: it receives what a correct reader returns for the file contents
  // that the function returns.
  lines.clear();
  for (size_t i = 0; i < std::size(lengths); ++i) {
    lines.push_back(pattern(lengths[i], static_cast<char>('a' + i)));
    contents += lines.back() + ends[i];
    // A short line after each long one shows that reading goes on at the right byte, and it keeps
    // the ends of two long lines apart.
    lines.push_back("short");
    contents += "short\n";
  }
  // Has no line end of its own: the marker stops it, and the text behind the marker is not among
  // the expected lines.
  lines.push_back(pattern(2 * kBlockHeadroom, 't'));
  contents += lines.back() + "\x1a" + "never read\r\n";
  return contents;
}

TEST_F(TextFileTest, LongLinesGoToTheSinkWhole) {
  std::vector<std::string> expected;
  const std::string contents = LongLinesFile(expected);
  for (const size_t blockSize :
       {size_t{4096}, size_t{65536}, size_t{100000}, kDefaultReadBlockSize}) {
    // The first way reads lines that were not peeked with readLineView, the second hands them to
    // readLineInto. The results must be the same, and ReadIntoSink checks where each line was
    // delivered.
    for (const Reading reading :
         {Reading::kBuffered, Reading::kBufferedAndSink}) {
      SCOPED_TRACE("block size " + std::to_string(blockSize) + ", " +
                   ReadingName(reading));
      setReadBlockSize(blockSize);
      OpenForReading(contents);
      const std::vector<std::string> lines = ReadAll(1, reading);
      EXPECT_TRUE(lines == expected) << lines.size() << " lines";
      EXPECT_EQ(0, Pending());
      closeFile(1);
    }
  }
  // The last line, cut short by the end of the data instead of the marker.
  setReadBlockSize(4096);
  // The short first line makes the long one begin inside the first block instead of at its start.
  OpenForReading("x\n" + expected.back());
  StringSink sink;
  std::string_view line;
  ASSERT_TRUE(ReadIntoSink(1, line, sink));
  ASSERT_TRUE(ReadIntoSink(1, line, sink));
  EXPECT_TRUE(line == expected.back());
  EXPECT_TRUE(atEndOfFile(1));
  closeFile(1);
}

TEST_F(TextFileTest, AReadFailingInsideALongLineTakesNothingFromTheFile) {
  // Every read of the file in turn fails once; the sink's bytes are spoilt
  // after the failure, and the lines then read are still the file's.
  std::vector<std::string> expected;
  const std::string contents = LongLinesFile(expected);
  setReadBlockSize(16384);
  OpenForReading(contents);
  // A pass without failures, to learn how many reads the whole file takes, the one made by the
  // open included.
  ReadAll(1, Reading::kBufferedAndSink);
  const int reads = State().readCount;
  closeFile(1);
  ASSERT_GT(reads, 40);
  // Starts at 2, because read 1 belongs to the open and OpenForReading expects that to succeed.
  for (int failing = 2; failing <= reads; ++failing) {
    SCOPED_TRACE("read " + std::to_string(failing));
    State().readCount = 0;
    State().failReadNumber = failing;
    OpenForReading(contents);
    std::vector<std::string> lines;
    StringSink sink;
    int failures = 0;
    for (;;) {
      std::string_view line;
      if (atEndOfFile(1)) break;
      if (!ReadIntoSink(1, line, sink)) {
        EXPECT_EQ(kPathFileAccessError, Pending());
        ++failures;
        // A retry that counted on bytes delivered before the failure would now return '#'
        // characters or a line without its beginning.
        std::fill(sink.bytes.begin(), sink.bytes.end(), '#');
        // The same line is tried again. With the failure still pending, the retry would do
        // nothing.
        ClearFailure();
        continue;
      }
      lines.emplace_back(line);
    }
    // Shows that the planned failure was really met, and that the retry did not raise another.
    EXPECT_EQ(1, failures);
    EXPECT_EQ(0, Pending());
    EXPECT_TRUE(lines == expected) << lines.size() << " lines";
    closeFile(1);
  }
}

TEST_F(TextFileTest, LastLineWithoutLineEndAfterManyBlocks) {
  // The buffer then holds bytes of earlier blocks, line ends among them, behind
  // the last line; they must not end it.
  std::string contents;
  std::vector<std::string> expected;
  for (int i = 0; contents.size() < 2 * kDefaultReadBlockSize + 5; ++i) {
    expected.push_back(std::string(static_cast<size_t>(1 + i % 40), 'G'));
    contents += expected.back() + "\r\n";
  }
  contents += "TAIL";
  expected.push_back("TAIL");
  for (const size_t blockSize :
       {size_t{5}, size_t{4096}, kDefaultReadBlockSize}) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    setReadBlockSize(blockSize);
    OpenForReading(contents);
    const std::vector<std::string> lines = ReadAll(1, true);
    // Guards the call of back() below and keeps a wrong count from printing whole files.
    ASSERT_EQ(expected.size(), lines.size());
    EXPECT_EQ("TAIL", lines.back());
    EXPECT_TRUE(expected == lines);
    closeFile(1);
  }
}

TEST_F(TextFileTest, LineEndsAreFoundAlikeAtEverySearchLevel) {
  // Lines of every length up to a few vector blocks, each line-end form in
  // turn, bytes next to the line-end bytes in value (9, 11, 12, 14, 25, 27)
  // that a wrong compare would take for them, and the end marker at the end.
  std::mt19937 random(17);
  const std::string_view letters = "ACGT\t\v\f\x0e\x19\x1b\xff";
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string contents;
  std::vector<std::string> expected;
  for (size_t length = 0; length <= 200; ++length) {
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      // Picks by remainder from a generator with a fixed seed. The sequence of mt19937 is set by
      // the C++ standard, so each run tests the same bytes.
      line += letters[random() % letters.size()];
    }
    // The one empty line comes first, so no two line ends stand next to each other and join into a
    // pair.
    contents += line + ends[length % 4];
    expected.push_back(line);
  }
  // Lines around the longest that the buffered lines take, and longer.
  for (const size_t length : {4030, 4095, 4096, 4097, 4160, 9000}) {
    contents += std::string(length, 'C') + ends[length % 4];
    expected.push_back(std::string(length, 'C'));
  }
  // The end marker ends the data, 40 bytes into a line.
  contents += std::string(40, 'G') + "\x1a" + std::string(20, 'T') + "\r\n";
  expected.push_back(std::string(40, 'G'));
  // The contents are built once outside, so each level searches the same bytes and must return the
  // same lines.
  forEverySearchLevel([&] {
    // 7 bytes is less than a vector register holds, 64 leaves little beyond one or a few of them,
    // and the default gives the search long runs.
    for (const size_t blockSize :
         {size_t{7}, size_t{64}, kDefaultReadBlockSize}) {
      SCOPED_TRACE("block size " + std::to_string(blockSize));
      setReadBlockSize(blockSize);
      for (const Reading reading : {Reading::kView, Reading::kBuffered}) {
        SCOPED_TRACE(ReadingName(reading));
        OpenForReading(contents);
        const std::vector<std::string> lines = ReadAll(1, reading);
        EXPECT_TRUE(lines == expected) << "got " << Printable(lines);
        EXPECT_EQ(0, Pending());
        closeFile(1);
      }
    }
  });
}

TEST_F(TextFileTest, BufferedLinesTakeNothingAndNeedAReadingFile) {
  OpenForReading("ab\ncd\r\nef\n\x1agh\n");
  BufferedLines buffered;
  peekBufferedLines(1, buffered);
  // "ef" is followed by the end marker: the end test after it is true.
  ASSERT_EQ(2u, buffered.count);
  EXPECT_EQ("ab", buffered.lines[0]);
  // `taken` counts the line with its end: 3 for "ab\n", and 4 for "cd\r\n" below.
  EXPECT_EQ(3u, buffered.taken[0]);
  EXPECT_EQ("cd", buffered.lines[1]);
  EXPECT_EQ(4u, buffered.taken[1]);
  // Nothing is taken until takeBufferedLines.
  peekBufferedLines(1, buffered);
  EXPECT_EQ(2u, buffered.count);
  std::string line;
  // An ordinary read still starts at the first peeked line and moves the file on by its 3 bytes.
  // Taking the 4 bytes of "cd\r\n" then makes "ef" the next line.
  readLine(1, line);
  EXPECT_EQ("ab", line);
  takeBufferedLines(1, 4);  // "cd" as read
  readLine(1, line);
  EXPECT_EQ("ef", line);
  EXPECT_TRUE(atEndOfFile(1));
  peekBufferedLines(1, buffered);
  EXPECT_EQ(0u, buffered.count);
  closeFile(1);

  OpenForReading("ab\ncd\n");
  // The file has two complete lines in its buffer, so the count of 0 comes from the pending
  // failure.
  raiseFailure(kPermissionDenied);
  peekBufferedLines(1, buffered);
  EXPECT_EQ(0u, buffered.count);
  ClearFailure();
  // Unlike readLine, which raises 52 for a free number and 54 for a file open for writing, peeking
  // reports no lines and raises nothing in both cases.
  peekBufferedLines(2, buffered);  // not in use
  EXPECT_EQ(0u, buffered.count);
  EXPECT_EQ(0, Pending());
  openFile("out.txt", FileMode::kWriting, 2);
  peekBufferedLines(2, buffered);
  EXPECT_EQ(0u, buffered.count);
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, ViewStaysValidUntilTheNextRead) {
  // Blocks of 3 bytes make the line span several reads, so the buffer has been refilled before the
  // view is handed out.
  setReadBlockSize(3);
  OpenForReading("abcdef\r\nxyz\r\n");
  std::string_view line;
  ASSERT_TRUE(readLineView(1, line));
  EXPECT_EQ("abcdef", line);
  // The end test comes between the reads in the normal loop, so it must not move or overwrite the
  // bytes that the caller still looks at.
  EXPECT_FALSE(atEndOfFile(1));
  EXPECT_EQ("abcdef", line);  // the end test does not disturb the view
  ASSERT_TRUE(readLineView(1, line));
  EXPECT_EQ("xyz", line);
}

// ---- The end of the data ----

TEST_F(TextFileTest, ReadAfterTheLastLineEmptiesTheVariableAndRaises62) {
  for (const std::string& contents : {""s, "a\r\n"s, "a"s, "\x1a"s}) {
    SCOPED_TRACE("contents \"" + Printable(contents) + "\"");
    OpenForReading(contents);
    ReadAll(1, false);
    ASSERT_TRUE(atEndOfFile(1));
    std::string line = "kept";
    // Past the end the variable is emptied, whereas a failed read leaves it as it was.
    readLine(1, line);
    EXPECT_EQ("", line);
    EXPECT_EQ(kInputPastEndOfFile, Pending());
    ClearFailure();

    std::string_view view = "kept";
    // Returns true although a failure is raised, because the empty line counts as delivered. A
    // caller that looks at the result alone would take it for a real empty line.
    EXPECT_TRUE(readLineView(1, view));
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(kInputPastEndOfFile, Pending());
    ClearFailure();
    closeFile(1);
  }
}

TEST_F(TextFileTest, EndMarkerIsNeverPassed) {
  // The open then reads "ab", and the marker is the first byte of the next block.
  setReadBlockSize(2);
  OpenForReading(
      "ab\x1a"
      "cd\r\n");
  std::string line;
  readLine(1, line);
  EXPECT_EQ("ab", line);
  // Repeated, because a reader that stepped over the marker once would return "cd" at the second
  // try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    EXPECT_TRUE(atEndOfFile(1));
    readLine(1, line);
    EXPECT_EQ("", line);
    EXPECT_EQ(kInputPastEndOfFile, Pending());
    ClearFailure();
  }
}

TEST_F(TextFileTest, DataAppendedBeforeTheEndIsStillRead) {
  // An empty file that another program then fills.
  OpenForReading("");
  EXPECT_TRUE(atEndOfFile(1));
  // The end test that was true before must look at the file again instead of keeping its answer.
  State().files["in.txt"] += "new\r\n";
  EXPECT_FALSE(atEndOfFile(1));
  std::string line;
  readLine(1, line);
  EXPECT_EQ("new", line);
  EXPECT_TRUE(atEndOfFile(1));
  closeFile(1);

  // A file that grows while it is read.
  setReadBlockSize(4);
  // The open reads "a\r\nb" at this size, so the file grows while part of its old data is still
  // unread.
  OpenForReading("a\r\nb\r\n");
  readLine(1, line);
  EXPECT_EQ("a", line);
  State().files["in.txt"] += "c\r\n";
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), ReadAll(1, false));
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, BufferedLinesAreReadWithoutAskingTheFileSize) {
  OpenForReading("a\r\nb\r\n");
  // The default block took in the whole file at the open, so both lines come from the buffer. The
  // end test may turn to the file once the buffer is used up, but not before.
  State().files["in.txt"].clear();  // shrunk by another program
  EXPECT_FALSE(atEndOfFile(1));
  std::string line;
  readLine(1, line);
  EXPECT_EQ("a", line);
  EXPECT_FALSE(atEndOfFile(1));
  readLine(1, line);
  EXPECT_EQ("b", line);
  EXPECT_TRUE(atEndOfFile(1));
}

// ---- Opening, numbers and names ----

TEST_F(TextFileTest, FreeFileNumberIsTheLowestNotInUse) {
  State().files["in.txt"] = "x";
  EXPECT_EQ(1, freeFileNumber());
  openFile("in.txt", FileMode::kReading, 1);
  openFile("in.txt", FileMode::kReading, 2);
  // Leaves a gap: with 1, 2 and 5 in use the lowest free number is 3, and after 3 is taken it is
  // 4, not 6.
  openFile("in.txt", FileMode::kReading, 5);
  EXPECT_EQ(3, freeFileNumber());
  EXPECT_EQ(3, freeFileNumber());  // does not reserve the number
  openFile("in.txt", FileMode::kReading, 3);
  EXPECT_EQ(4, freeFileNumber());
  closeFile(2);
  EXPECT_EQ(2, freeFileNumber());
  closeAllFiles();
  EXPECT_EQ(1, freeFileNumber());
  EXPECT_EQ(0, State().openHandles);
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, NamesHaveBackslashesTurnedIntoSlashesAndNothingElse) {
  // "./data/sub" is listed beside "data/sub" because the leading "./" stays in the name that
  // reaches the platform, as the key checked at the end shows.
  State().directories = {"data", "data/sub", "./data/sub"};
  State().files["data/sub/My File.fa"] = "x\r\n";
  openFile("data\\sub\\My File.fa", FileMode::kReading, 1);
  EXPECT_EQ(0, Pending());
  std::string line;
  readLine(1, line);
  EXPECT_EQ("x", line);

  openFile(".\\data/sub\\out.csv", FileMode::kWriting, 2);
  EXPECT_EQ(0, Pending());
  EXPECT_EQ(1u, State().files.count("./data/sub/out.csv"));
}

TEST_F(TextFileTest, OpenRefusalsRaiseTheirNumberAndLeaveTheNumberFree) {
  State().directories = {"data", "folder"};
  State().openFailures["locked.csv"] = kPermissionDenied;
  // Stored with a slash, while the case below names the drive with a backslash. The failure is
  // found because the name is converted before the platform sees it.
  State().openFailures["x:/drive.fa"] = kDeviceUnavailable;
  struct Case {
    const char* name;
    FileMode mode;
    int32_t failure;
  };
  const Case cases[] = {
      {"missing.fa", FileMode::kReading, kFileNotFound},
      {"data\\missing.fa", FileMode::kReading, kFileNotFound},
      {"nofolder\\in.fa", FileMode::kReading, kPathNotFound},
      {"nofolder\\out.csv", FileMode::kWriting, kPathNotFound},
      {"folder", FileMode::kReading, kPermissionDenied},
      {"folder", FileMode::kWriting, kPermissionDenied},
      {"locked.csv", FileMode::kWriting, kPermissionDenied},
      {"x:\\drive.fa", FileMode::kReading, kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"" +
                 (c.mode == FileMode::kWriting ? " for writing" : ""));
    openFile(c.name, c.mode, 1);
    EXPECT_EQ(c.failure, Pending());
    ClearFailure();
    EXPECT_EQ(1, freeFileNumber());
    EXPECT_EQ(0, State().openHandles);
    // A refused open must leave nothing behind under the number: reading it gives the failure of a
    // number never opened, and the variable is not needed afterwards.
    std::string line = "kept";
    readLine(1, line);
    EXPECT_EQ(kBadFileNameOrNumber, Pending());
    ClearFailure();
  }
}

TEST_F(TextFileTest, OpenUnderABadOrUsedNumberFails) {
  State().files["in.txt"] = "first\r\n";
  State().files["other.txt"] = "other\r\n";
  // Zero, the first negative number and the lowest value of the type.
  for (const int16_t number : {0, -1, -32768}) {
    SCOPED_TRACE("number " + std::to_string(number));
    openFile("in.txt", FileMode::kReading, number);
    EXPECT_EQ(kBadFileNameOrNumber, Pending());
    ClearFailure();
    EXPECT_EQ(0, State().openHandles);
  }

  openFile("in.txt", FileMode::kReading, 1);
  openFile("other.txt", FileMode::kReading, 1);
  EXPECT_EQ(kFileAlreadyOpen, Pending());
  ClearFailure();
  // The number has to be checked before the platform opens the file, because opening for writing
  // would already empty other.txt.
  openFile("other.txt", FileMode::kWriting, 1);
  EXPECT_EQ(kFileAlreadyOpen, Pending());
  ClearFailure();
  EXPECT_EQ(1, State().openHandles);
  EXPECT_EQ("other\r\n", State().files["other.txt"]);  // not emptied
  std::string line;
  readLine(1, line);
  EXPECT_EQ("first", line);  // the first file is still the one under 1
}

TEST_F(TextFileTest, OperationsOnAFreeNumberRaise52) {
  // Each operation runs on a number that was never opened. The two readers must also leave the
  // caller's variable alone, and readLineView returns false, unlike at the end of the data.
  const std::vector<std::pair<const char*, std::function<void()>>> operations =
      {
          {"readLine",
           [] {
             std::string line = "kept";
             readLine(3, line);
             EXPECT_EQ("kept", line);
           }},
          {"readLineView",
           [] {
             std::string_view line = "kept";
             EXPECT_FALSE(readLineView(3, line));
             EXPECT_EQ("kept", line);
           }},
          {"atEndOfFile", [] { EXPECT_FALSE(atEndOfFile(3)); }},
          {"writeItem", [] { writeItem(3, "x", true, true); }},
          {"readLine of number 0",
           [] {
             std::string line;
             readLine(0, line);
           }},
      };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    operation();
    EXPECT_EQ(kBadFileNameOrNumber, Pending());
    ClearFailure();
  }
  // Closing is the exception: a free or negative number is accepted without a failure.
  closeFile(3);  // ignored
  closeFile(-1);
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, OperationsInTheWrongModeRaise54) {
  State().files["in.txt"] = "line\r\n";
  openFile("in.txt", FileMode::kReading, 1);
  openFile("out.txt", FileMode::kWriting, 2);
  // A refused write must not touch the file; the contents are compared below.
  writeItem(1, "x", false, true);
  EXPECT_EQ(kBadFileMode, Pending());
  ClearFailure();
  EXPECT_EQ("line\r\n", State().files["in.txt"]);

  std::string line = "kept";
  readLine(2, line);
  EXPECT_EQ(kBadFileMode, Pending());
  EXPECT_EQ("kept", line);
  ClearFailure();
  std::string_view view = "kept";
  EXPECT_FALSE(readLineView(2, view));
  EXPECT_EQ(kBadFileMode, Pending());
  EXPECT_EQ("kept", view);
}

// ---- Read and write failures ----

TEST_F(TextFileTest, FailingFirstReadLeavesTheFileOpen) {
  for (const int failure : {kPermissionDenied, kPathFileAccessError}) {
    SCOPED_TRACE("failure " + std::to_string(failure));
    // The fake counts reads across opens, so the count starts again for each round and read 1 is
    // the one made by openFile.
    State().readCount = 0;
    State().failReadNumber = 1;
    State().failReadWith = failure;
    State().files["in.txt"] =
        "\x1a"
        "a\r\n";
    openFile("in.txt", FileMode::kReading, 1);
    EXPECT_EQ(failure, Pending());
    ClearFailure();
    // Number 1 stays in use, in contrast to a refused open: the file was opened and just its first
    // block is missing. The caller still has to close it.
    EXPECT_EQ(2, freeFileNumber());
    EXPECT_EQ(1, State().openHandles);
    // Nothing was read: the marker has not been met, and the next read finds
    // it.
    std::string line = "kept";
    readLine(1, line);
    EXPECT_EQ(kInputPastEndOfFile, Pending());
    EXPECT_EQ("", line);
    ClearFailure();
    closeFile(1);
  }
}

TEST_F(TextFileTest, FailingReadKeepsTheVariableAndLosesNoBytes) {
  // At block size 2 the open reads "ab"; the first line then takes the reads 2
  // to 5
  // ("cd", "ef", "\r\n" and the "xy" after the line end). Each of them in turn
  // fails, with each failure number.
  for (const int failure : {kPermissionDenied, kPathFileAccessError}) {
    for (int failingRead = 2; failingRead <= 5; ++failingRead) {
      SCOPED_TRACE("failure " + std::to_string(failure) + " at read " +
                   std::to_string(failingRead));
      setReadBlockSize(2);
      State().readCount = 0;
      State().failReadNumber = failingRead;
      State().failReadWith = failure;
      // OpenForReading checks that read 1 succeeds, so the planned failure falls into the readLine
      // below.
      OpenForReading("abcdef\r\nxy\r\n");
      std::string line = "before";
      readLine(1, line);
      EXPECT_EQ(failure, Pending());
      EXPECT_EQ("before", line);
      ClearFailure();
      // The bytes from the blocks before the failure are kept. If read 4 fails, "abcdef" is
      // already in memory, and the retry completes the line from there instead of starting at
      // "\r\n".
      EXPECT_EQ((std::vector<std::string>{"abcdef", "xy"}), ReadAll(1, false));
      EXPECT_EQ(0, Pending());
      closeFile(1);
    }
  }
}

TEST_F(TextFileTest, FailingWriteKeepsTheBytesWrittenBefore) {
  for (const int failure : {kPermissionDenied, kPathFileAccessError}) {
    SCOPED_TRACE("failure " + std::to_string(failure));
    State().writeCount = 0;
    // The second write fails and leaves nothing of "second" in the file. Once the failure is
    // cleared, "third" follows directly after "first", so the file stays usable.
    State().failWriteNumber = 2;
    State().failWriteWith = failure;
    openFile("out.csv", FileMode::kWriting, 1);
    writeItem(1, "first", false, true);
    EXPECT_EQ(0, Pending());
    writeItem(1, "second", false, true);
    EXPECT_EQ(failure, Pending());
    ClearFailure();
    writeItem(1, "third", false, true);
    EXPECT_EQ(0, Pending());
    closeFile(1);
    EXPECT_EQ("first\r\nthird\r\n", State().files["out.csv"]);
  }
}

// ---- Writing ----

TEST_F(TextFileTest, WriteItemWritesExactlyItsBytesInOneWrite) {
  struct Case {
    std::string text;
    bool trailingBlank;
    bool endLine;
    std::string bytes;
  };
  // The blank comes before the line end when both are asked for. Nothing in the text is changed:
  // its own line ends, byte 26 and zero bytes are written as they are.
  const Case cases[] = {
      {"12", true, true, "12 \r\n"},
      {"12", true, false, "12 "},
      {"12", false, true, "12\r\n"},
      {"Same overhang,", false, false, "Same overhang,"},
      {"", false, true, "\r\n"},
      {"", true, false, " "},
      {"a\r\nb\nc\x1a", false, false, "a\r\nb\nc\x1a"},
      {"\0\xff"s, true, true, "\0\xff \r\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("item \"" + Printable(c.text) + "\"" +
                 (c.trailingBlank ? " with blank" : "") +
                 (c.endLine ? " with line end" : ""));
    // Each round opens the same name again, which empties it, so the bytes compared belong to one
    // item.
    openFile("out.csv", FileMode::kWriting, 1);
    const int writesBefore = State().writeCount;
    writeItem(1, c.text, c.trailingBlank, c.endLine);
    EXPECT_EQ(writesBefore + 1, State().writeCount);
    // Each item is in the file as soon as it is written.
    EXPECT_EQ(c.bytes, State().files["out.csv"]);
    closeFile(1);
    EXPECT_EQ(c.bytes, State().files["out.csv"]);
  }
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, NumberItemEndsInBlankCarriageReturnLineFeed) {
  openFile("out.csv", FileMode::kWriting, 1);
  writeItem(1, "Bin,", false, false);
  writeItem(1, " 12", true, true);
  closeFile(1);
  const std::string& bytes = State().files["out.csv"];
  // With fewer than 3 bytes the subtraction below would wrap around and substr would throw.
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ("\x20\x0d\x0a", bytes.substr(bytes.size() - 3));
  EXPECT_EQ("Bin, 12 \r\n", bytes);
}

TEST_F(TextFileTest, OpenForWritingEmptiesAnExistingFile) {
  State().files["out.csv"] = "old report\r\n";
  openFile("out.csv", FileMode::kWriting, 1);
  closeFile(1);
  EXPECT_EQ("", State().files["out.csv"]);
  EXPECT_EQ(0, State().openHandles);
}

TEST_F(TextFileTest, WrittenFileReadsBack) {
  setReadBlockSize(5);
  openFile("out.csv", FileMode::kWriting, 1);
  // Items without a line end run together with the next one, so the first two make up one line.
  // The blanks around 4 belong to the line and come back with it.
  writeItem(1, "Length", false, false);
  writeItem(1, ",1", false, true);
  writeItem(1, " 4", true, true);
  closeFile(1);
  openFile("out.csv", FileMode::kReading, 1);
  EXPECT_EQ((std::vector<std::string>{"Length,1", " 4 "}), ReadAll(1, false));
}

// ---- A pending failure ----

TEST_F(TextFileTest, NothingHappensWhileAFailureIsPending) {
  State().files["in.txt"] = "first\r\nsecond\r\n";
  openFile("in.txt", FileMode::kReading, 1);
  openFile("out.csv", FileMode::kWriting, 2);
  raiseFailure(kOverflow);

  // An open while a failure is pending takes neither a handle nor the number, and freeFileNumber
  // still answers.
  openFile("in.txt", FileMode::kReading, 3);
  EXPECT_EQ(2, State().openHandles);
  EXPECT_EQ(3, freeFileNumber());
  std::string line = "kept";
  readLine(1, line);
  EXPECT_EQ("kept", line);
  std::string_view view = "kept";
  EXPECT_FALSE(readLineView(1, view));
  writeItem(2, "x", true, true);
  EXPECT_EQ("", State().files["out.csv"]);
  // Closing is skipped too, so both handles stay open; closeAllFiles is the call that works in
  // this state.
  closeFile(1);
  EXPECT_EQ(2, State().openHandles);
  openFile("new.csv", FileMode::kWriting, 4);
  EXPECT_EQ(0u, State().files.count("new.csv"));
  // Number 9 is free and would raise 52 on its own. The failure already pending must not be
  // replaced.
  atEndOfFile(9);
  EXPECT_EQ(kOverflow, Pending());  // the first failure stays the one pending

  ClearFailure();
  // Had one of the skipped calls moved the position, this would return "second".
  readLine(1, line);
  EXPECT_EQ("first", line);  // nothing was read meanwhile
  EXPECT_EQ(0, Pending());
}

TEST_F(TextFileTest, CloseAllFilesWorksWhileAFailureIsPending) {
  State().files["in.txt"] = "x";
  openFile("in.txt", FileMode::kReading, 1);
  openFile("out.csv", FileMode::kWriting, 2);
  raiseFailure(kPathFileAccessError);
  // Needed for cleaning up after a failure, when closeFile would do nothing. Both numbers become
  // free and their handles are closed.
  closeAllFiles();
  EXPECT_EQ(0, State().openHandles);
  EXPECT_EQ(1, freeFileNumber());
}

}  // namespace
}  // namespace torvapex
