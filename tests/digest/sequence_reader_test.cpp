#include "digest/sequence_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "digest/fragment_counter.h"
#include "driver/digestion_run.h"
#include "driver/working_parameters.h"
#include "report/progress_display.h"
#include "support/eight_enzymes.h"
#include "support/fake_platform.h"
#include "support/search_levels.h"
#include "textio/block_source.h"
#include "textio/failure.h"
#include "textio/text_file.h"

namespace torvapex {
namespace {

// The failure dialog as the console shows it, with its prompt.
std::string dialog(int number, int statement) {
  return "\nUnhandled Error #" + std::to_string(number) +
         "\nLine:" + std::to_string(statement) + "\n" + failureText(number) +
         "\nContinue?\nYes/No? ";
}

// Every fragment of the distribution, by category and bin, in bin order:
// "same 4 4 6 | different 8". With bin size 1 the bin is the length.
std::string fragments(const LengthDistribution& distribution) {
  std::string same = "same";
  std::string different = "different";
  for (size_t b = 0; b < distribution.counts.size(); ++b) {
    for (int i = 0; i < distribution.counts[b][Same]; ++i) {
      same += ' ';
      same += std::to_string(b);
    }
    for (int i = 0; i < distribution.counts[b][Different]; ++i) {
      different += ' ';
      different += std::to_string(b);
    }
  }
  return same + " | " + different;
}

class SequenceReaderTest : public ::testing::Test {
 protected:
  SequenceReaderTest() {
    setDefaults(parameters_);
    parameters_.inputFileName = "in.fa";
    parameters_.binSize = 1;  // a bin per length
  }

  ~SequenceReaderTest() override {
    if (timer_ != nullptr) stopProgressTimer(*timer_);
    stopProgressClock();
    setReadBlockSize(kDefaultReadBlockSize);
  }

  void setInput(const std::string& contents) {
    fake_.state().files["./in.fa"] = contents;
  }

  void run() { timer_ = &runDigestion(parameters_, record_, distribution_); }

  void expectEveryFailedReadHandlesTheLineBefore(
      const std::vector<std::string>& lines, size_t blockSize);

  ScopedFakePlatform fake_;
  WorkingParameters parameters_;
  SequenceRecord record_;
  LengthDistribution distribution_;
  ProgressTimer* timer_ = nullptr;
};

TEST_F(SequenceReaderTest, RecordsAndTheirFragments) {
  struct Case {
    const char* name;
    std::string contents;
    int32_t recordNumber;
    const char* headerText;
    int64_t charactersRead;
    const char* fragments;
  };
  const Case cases[] = {
      {"two records", ">r1\nCATGAAAAAATTCC\n>r2\nAACATG\n", 2, ">r2", 6,
       "same 4 6 | different 8"},
      {"sequence before the first header is record 0", "CATG\n>h\nAATT\n", 1,
       ">h", 4, "same 4 4 | different"},
      {"only sequence: record 0", "GGCATG\nAATT\n", 0, "", 10,
       "same 6 | different 4"},
      {"headers only", ">a\n>b\n>c\n", 3, ">c", 0, "same | different"},
      {"a lone >", ">\nCATG\n", 1, ">", 4, "same 4 | different"},
      {"an empty file", "", 0, "", 0, "same | different"},
      {"the record's tail is not a fragment", ">h\nCATGGGGGGG\n>i\n", 2, ">i",
       0, "same 4 | different"},
      {"lower case is searched in capitals", ">Mixed Case\ncatgaaaaaattcc\n", 1,
       ">Mixed Case", 14, "same 4 | different 8"},
      {"blanks before > make a sequence line", " >h CATG\n", 0, "", 8,
       "same 8 | different"},
      {"a last line without a line end", ">h\nCATG\nCATG", 1, ">h", 8,
       "same 4 4 | different"},
      {"byte 26 ends the data", ">h\nCATG\x1a\nCATG\n", 1, ">h", 4,
       "same 4 | different"},
      {"byte 26 first: no data", "\x1a>h\nCATG\n", 0, "", 0,
       "same | different"},
      {"an empty line drops the split site", ">h\nCATGCA\n\nTGAAAA\n", 1, ">h",
       12, "same 4 | different"},
  };
  for (const Case& c : cases) {
    setInput(c.contents);
    run();
    EXPECT_EQ(record_.recordNumber, c.recordNumber) << c.name;
    EXPECT_EQ(record_.headerText, c.headerText) << c.name;
    EXPECT_EQ(record_.charactersRead, c.charactersRead) << c.name;
    EXPECT_EQ(fragments(distribution_), c.fragments) << c.name;
    EXPECT_EQ(fake_.state().openHandles, 0) << c.name << ": input left open";
    EXPECT_EQ(failureState().pendingFailure, 0) << c.name;
  }
}

// Eight rows whose lines the search takes straight from the bytes as read
// (counting their cuts in batches, whatever the level the processor runs):
// a file of 80-column records in both cases, with short and empty lines and
// sites across line ends, gives every level the fragments of the plain one.
TEST_F(SequenceReaderTest, EightRowsGiveTheSameFragmentsAtEveryLevel) {
  useEightEnzymes(parameters_);
  std::string contents;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int record = 0; record < 3; ++record) {
    contents += ">record " + std::to_string(record) + "\n";
    for (int l = 0; l < 800; ++l) {
      const size_t length = l % 50 == 7 ? 0 : l % 23 == 5 ? next() % 8 : 80;
      for (size_t i = 0; i < length; ++i)
        contents += "ACGTacgtACGTN"[next() % 13];
      contents += "\n";
    }
  }
  std::string plain;
  forEverySearchLevel([&] {
    setInput(contents);
    run();
    const std::string found = fragments(distribution_);
    if (plain.empty()) plain = found;
    EXPECT_EQ(found, plain);
  });
  // Enough cuts to fill the batches many times.
  EXPECT_GT(std::count(plain.begin(), plain.end(), ' '), 1500);
}

TEST_F(SequenceReaderTest, EveryLineEndFormGivesTheSameLines) {
  // CATGCA / TGAAAA: the site split over the two lines is found after the site
  // of the first line; CR CR gives an empty line in between, which drops it.
  struct Case {
    const char* name;
    const char* end;
    const char* fragments;
  };
  const Case cases[] = {
      {"CR", "\r", "same 4 4 | different"},
      {"LF", "\n", "same 4 4 | different"},
      {"CR LF", "\r\n", "same 4 4 | different"},
      {"LF CR", "\n\r", "same 4 4 | different"},
      {"CR CR: an empty line", "\r\r", "same 4 | different"},
      {"LF LF: an empty line", "\n\n", "same 4 | different"},
      {"CR LF CR LF: an empty line", "\r\n\r\n", "same 4 | different"},
  };
  const size_t blockSizes[] = {1, 3, 7, kDefaultReadBlockSize};
  for (const size_t block : blockSizes) {
    setReadBlockSize(block);
    for (const Case& c : cases) {
      const std::string end = c.end;
      setInput(">h" + end + "CATGCA" + end + "TGAAAA" + end);
      run();
      EXPECT_EQ(fragments(distribution_), c.fragments)
          << c.name << ", block " << block;
      EXPECT_EQ(record_.recordNumber, 1) << c.name << ", block " << block;
    }
  }
}

TEST_F(SequenceReaderTest, HeaderTextLosesOnlyItsOuterBlanks) {
  struct Case {
    const char* line;
    const char* headerText;
  };
  const Case cases[] = {
      {">", ">"},
      {">name", ">name"},
      {">name   ", ">name"},
      {">  name  x  ", ">  name  x"},
      {">\tname\t", ">\tname\t"},
      {">name \t ", ">name \t"},
      {">   ", ">"},
      {"  >name  ", ">name"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SequenceRecord record;
    record.recordNumber = 4;
    record.charactersRead = 99;
    CutScanState scan;
    FragmentCounter counter;
    counter.lastCut = 17;
    beginRecord(record, c.line, scan, counter);
    EXPECT_EQ(record.headerText, c.headerText) << "'" << c.line << "'";
    EXPECT_EQ(record.recordNumber, 5) << "'" << c.line << "'";
    EXPECT_EQ(record.charactersRead, 0) << "'" << c.line << "'";
    EXPECT_EQ(counter.lastCut, 0) << "'" << c.line << "'";
  }
  // Through the reader: the header keeps its case and inner text.
  setInput(">Seq 1\tcontig   \nACGT\n");
  run();
  EXPECT_EQ(record_.headerText, ">Seq 1\tcontig");
}

TEST_F(SequenceReaderTest, CapitaliseIntoChangesOnlyAToZ) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string out(all.size(), '\0');
  capitaliseInto(out.data(), all);
  for (int c = 0; c < 256; ++c) {
    const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
    EXPECT_EQ(static_cast<unsigned char>(out[static_cast<size_t>(c)]), expected)
        << "byte " << c;
  }
  // Every length up to a few vector steps (of 16 and of 32 bytes), and some
  // long ones, each byte value at every place of a step: exactly the line's
  // bytes are written.
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 100; ++length) lengths.push_back(length);
  for (size_t length = 250; length <= 260; ++length) lengths.push_back(length);
  forEverySearchLevel([&] {
    for (const size_t length : lengths) {
      for (int first = 0; first < 256; first += 7) {
        std::string line;
        for (size_t i = 0; i < length; ++i) {
          line += static_cast<char>((first + 37 * static_cast<int>(i)) % 256);
        }
        std::string target(length + 16, '#');
        capitaliseInto(target.data(), line);
        for (size_t i = 0; i < length; ++i) {
          const int c = static_cast<unsigned char>(line[i]);
          EXPECT_EQ(static_cast<unsigned char>(target[i]),
                    c >= 'a' && c <= 'z' ? c - 32 : c)
              << "length " << length << ", place " << i;
        }
        EXPECT_EQ(target.substr(length), std::string(16, '#'))
            << "length " << length;
      }
    }
  });
}

TEST_F(SequenceReaderTest, ALineLongerThanTheBufferIsCapitalisedOnTheWayIn) {
  // Every byte value but the line ends, at every place of a vector step, in a
  // line that goes straight into the window (longer than a block and the
  // headroom before it); the line variable keeps it in the form handled, and a
  // header line of that kind keeps its case. Its end falls at each place of a
  // step.
  std::string bytes;
  for (size_t i = 0; bytes.size() < kBlockHeadroom + 3 * 16384; ++i) {
    const char c = static_cast<char>(i * 37 % 256);
    if (c != '\r' && c != '\n' && c != '\x1a' && c != '>') bytes += c;
  }
  std::string capitals = bytes;
  for (char& c : capitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  forEverySearchLevel([&] {
    for (size_t cut = 0; cut < 33; ++cut) {
      SCOPED_TRACE(std::to_string(cut) + " bytes short");
      const size_t length = bytes.size() - cut;
      setReadBlockSize(16384);
      setInput(">h\n" + bytes.substr(0, length) + "\n");
      run();
      EXPECT_TRUE(record_.lineText == capitals.substr(0, length))
          << record_.lineText.size() << " bytes, first difference at "
          << std::mismatch(record_.lineText.begin(), record_.lineText.end(),
                           capitals.begin())
                     .first -
                 record_.lineText.begin();
      setInput(">" + bytes.substr(0, length) + "\r\n");
      run();
      EXPECT_TRUE(record_.headerText == ">" + bytes.substr(0, length));
      // Ended by the end of the data, about 100 bytes into a block whose
      // memory held short lines before: line ends lie just after the data.
      const size_t tail = 3 * 32768 - 1000 + 100 - cut;
      std::string shortLines;
      while (shortLines.size() < 8 * 32768 + 1000) shortLines += "A\n";
      setReadBlockSize(32768);
      setInput(shortLines + bytes.substr(0, tail));
      run();
      EXPECT_TRUE(record_.lineText == capitals.substr(0, tail))
          << record_.lineText.size() << " bytes at the end of the data";
    }
  });
}

TEST_F(SequenceReaderTest, SecondRunStartsFromAnEmptyState) {
  setInput("CATGAAAAAATTCC\n>one\nAATTCATG\n>two\nCATGCA\n");
  run();
  const LengthDistribution first = distribution_;
  const int32_t recordNumber = record_.recordNumber;
  const std::string headerText = record_.headerText;
  const int64_t charactersRead = record_.charactersRead;
  EXPECT_EQ(fragments(first), "same 4 4 8 | different 8");

  run();
  EXPECT_EQ(distribution_.counts, first.counts);
  EXPECT_EQ(distribution_.lengthSums, first.lengthSums);
  EXPECT_EQ(record_.recordNumber, recordNumber);
  EXPECT_EQ(record_.headerText, headerText);
  EXPECT_EQ(record_.charactersRead, charactersRead);

  // A run with other bins discards the earlier tables.
  parameters_.binSize = 5;
  run();
  EXPECT_EQ(distribution_.counts.size(), 202u);
  EXPECT_EQ(distribution_.counts[0][Same], 2);
  EXPECT_EQ(distribution_.counts[1][Same], 1);
  EXPECT_EQ(distribution_.counts[1][Different], 1);
}

TEST_F(SequenceReaderTest, TheRunLeavesItsTimerSwitchedOn) {
  setInput(">h\nCATG\n");
  run();
  ASSERT_NE(timer_, nullptr);
  EXPECT_TRUE(timer_->switchedOn.load());
}

TEST_F(SequenceReaderTest, AMissingInputShowsTheLoopDialogsUntilNo) {
  fake_.state().standardInput = "y\ny\ny\nn\n";
  try {
    run();
    FAIL() << "the run ended without the answer No";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  EXPECT_EQ(fake_.state().standardError,
            dialog(53, 73) + dialog(52, 77) + dialog(52, 78) + dialog(52, 77));
  // The one pass handled the line variable: empty in this first run.
  EXPECT_EQ(record_.recordNumber, 0);
  EXPECT_EQ(record_.charactersRead, 0);
}

TEST_F(SequenceReaderTest, AfterAFailedOpenTheLastLineOfTheRunBeforeIsHandled) {
  setInput(">h\nGGGcatg\n");
  run();
  EXPECT_EQ(fragments(distribution_), "same 7 | different");
  fake_.state().files.clear();

  fake_.state().standardInput = "y\ny\ny\nn\n";
  try {
    run();
    FAIL() << "the run ended without the answer No";
  } catch (const ProcessEnded&) {
  }
  // One pass: the line "GGGcatg" again, a sequence line of record 0.
  EXPECT_EQ(record_.recordNumber, 0);
  EXPECT_EQ(record_.charactersRead, 7);
  EXPECT_EQ(fragments(distribution_), "same 7 | different");
}

TEST_F(SequenceReaderTest, AFailedReadHandlesThePreviousLineAgain) {
  // Read 1 is the first block at the open; read 2 looks past the second line's
  // end for the end of the data, and fails. The line is not taken, so the next
  // pass reads it again.
  setInput("catg\nAATT\n");
  fake_.state().failReadNumber = 2;
  fake_.state().failReadWith = kPathFileAccessError;
  fake_.state().standardInput = "y\n";
  run();
  EXPECT_EQ(fake_.state().standardError, dialog(75, 78));
  // CATG at 4, CATG again at 8 (same row: Same), AATT at 12 (Different).
  EXPECT_EQ(fragments(distribution_), "same 4 4 | different 4");
  EXPECT_EQ(record_.charactersRead, 12);
}

// Runs `lines` with each read after the open failing in turn (answered Yes),
// at `blockSize`: the outcome must be that of handling line i - 1 twice, for
// some line i; for the first line, the line before is the last one of the run
// before.
void SequenceReaderTest::expectEveryFailedReadHandlesTheLineBefore(
    const std::vector<std::string>& lines, size_t blockSize) {
  auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return text;
  };
  const auto outcome = [this] {
    return fragments(distribution_) + " #" +
           std::to_string(record_.recordNumber) + " " + record_.headerText;
  };
  setReadBlockSize(blockSize);
  setInput(join(lines));
  run();
  const int reads = fake_.state().readCount;
  ASSERT_GT(reads, 20);
  std::vector<std::string> outcomes;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> doubled = lines;
    doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(i),
                   i == 0 ? lines.back() : lines[i - 1]);
    setInput(join(doubled));
    run();
    outcomes.push_back(outcome());
  }

  for (int failing = 2; failing <= reads; ++failing) {
    setInput(join(lines));
    fake_.state().readCount = 0;
    fake_.state().failReadNumber = failing;
    fake_.state().standardError.clear();
    fake_.state().standardInput = "y\n";
    fake_.state().inputPosition = 0;
    run();
    EXPECT_EQ(fake_.state().standardError, dialog(75, 78))
        << "read " << failing;
    EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), outcome()),
              outcomes.end())
        << "read " << failing << ": " << outcome();
  }
}

TEST_F(SequenceReaderTest, AFailedReadAnywhereHandlesTheLineBeforeIt) {
  // Small blocks, so that reads fail inside long lines, where the file's buffer
  // moves or grows: the line handled again must still be the one read before.
  expectEveryFailedReadHandlesTheLineBefore(
      {"catg", std::string(40, 'a') + "CATG" + std::string(9, 'C'), "AATT",
       ">x", std::string(30, 'G') + "catgAATT"},
      4);
}

TEST_F(SequenceReaderTest,
       AFailedReadInsideALineLongerThanTheBufferLosesNothing) {
  // Lines that outgrow the file's buffer go straight into the scan window,
  // capitalised on the way (a header line as it is); a read failing partway
  // through one takes nothing, and the line before is handled again. Sites sit
  // at the pieces' seams and lower case must still match.
  const auto line = [](size_t length, const std::string& site, size_t every) {
    std::string text(length, 'g');
    for (size_t at = every / 2; at + site.size() <= length; at += every) {
      text.replace(at, site.size(), site);
    }
    return text;
  };
  const size_t big = kBlockHeadroom + 3000;
  expectEveryFailedReadHandlesTheLineBefore(
      {">first record", line(big, "catg", 4099), "aattcatg",
       ">" + line(big, "hdr", 50000) + " end", line(2 * big, "aatt", 8191),
       line(2 * big, "CaTg", 16381), "catg"},
      8192);
}

TEST_F(SequenceReaderTest, AFailedReadAfterAHeaderBeginsTheRecordAgain) {
  setInput(">first  \n>second\n");
  fake_.state().failReadNumber = 2;
  fake_.state().standardInput = "y\n";
  run();
  EXPECT_EQ(fake_.state().standardError, dialog(75, 78));
  EXPECT_EQ(record_.recordNumber, 3);
  EXPECT_EQ(record_.headerText, ">second");
}

TEST_F(SequenceReaderTest, NoAtTheFailedOpenEndsTheProgram) {
  fake_.state().standardInput = "n\n";
  try {
    run();
    FAIL() << "the run ended without the answer No";
  } catch (const ProcessEnded& ended) {
    EXPECT_EQ(ended.code, 0);
  }
  EXPECT_EQ(fake_.state().standardError, dialog(53, 73));
}

}  // namespace
}  // namespace torvapex
