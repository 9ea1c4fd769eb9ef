/*
 * Checks what the program shows on the console and what it makes of typed lines, with an in-memory
 * platform in place of the system. A test fills the fake's standard input, calls the console
 * operations and compares the captured output and the caller's variables. Text without a line end
 * is held back until something pushes it out, and entries and the dialog's line reader take their
 * lines from one shared input.
 */
#include "textio/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "textio/failure.h"
#include "textio/platform.h"

namespace torvapex {
namespace {

// Shows control bytes of a typed line in a failure message.
std::string visible(const std::string& bytes) {
  std::string shown;
  // Taken as unsigned, bytes 128 to 255 pass through unchanged instead of comparing as negative
  // and below 32. The number after \x is decimal, so byte 0x1b shows as \x27.
  for (unsigned char c : bytes) {
    if (c < 32 || c == 127) {
      shown += "\\x" + std::to_string(c);
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

TEST(ConsoleOutput, ItemsWaitForTheLineEnd) {
  ScopedFakePlatform fake;
  writeText("File: ", false);
  writeText("a.fa", false);
  EXPECT_EQ("", fake.state().standardOutput);
  writeText("", true);
  EXPECT_EQ("File: a.fa\n", fake.state().standardOutput);
  writeText("tail", false);
  flushConsole();
  EXPECT_EQ("File: a.fa\ntail", fake.state().standardOutput);
}

TEST(ConsoleOutput, TextEndsAtItsFirstNul) {
  ScopedFakePlatform fake;
  // The explicit lengths carry the NUL into the string, where a plain literal would stop before
  // it. With the NUL first no text is left, but the line end is still written.
  writeText(std::string("ab\0cd", 5), true);
  writeText(std::string("\0x", 2), true);
  EXPECT_EQ("ab\n\n", fake.state().standardOutput);
}

TEST(ConsoleOutput, PromptIsShownBeforeTheEntryReads) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "x\n";
  writeText("Input file? ", false);
  std::string answer;
  // Nothing else here flushes the prompt, so the entry itself must do it; otherwise the user would
  // wait at a question not yet shown.
  readEntry(answer);
  EXPECT_EQ("Input file? ", fake.state().standardOutput);
  EXPECT_EQ("x", answer);
}

TEST(ConsoleOutput, ClearWritesTheEraseSequenceOrAFormFeed) {
  struct Case {
    bool outputIsTerminal;
    std::string command;
    std::string output;
  };
  // The held text comes out ahead of the clear, in the order written. The command matches in
  // either case, and the terminal flag picks the escape sequence or the form feed.
  const Case cases[] = {
      {false, "cls", "before\f"},
      {true, "cls", "before\x1b[H\x1b[2J\x1b[3J"},
      {false, "CLS", "before\f"},
      // No shell is started for any other text; held output is still shown.
      {false, "rm -rf /tmp/x", "before"},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    fake.state().outputIsTerminal = c.outputIsTerminal;
    writeText("before", false);
    runCommand(c.command);
    EXPECT_EQ(c.output, fake.state().standardOutput)
        << "command \"" << c.command << "\", terminal " << c.outputIsTerminal;
  }
}

TEST(ConsoleOutput, NothingHappensWhileAFailureIsPending) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "typed\n";
  raiseFailure(75);
  writeText("lost", true);
  runCommand("cls");
  placeCursor(0, 0);  // would raise 5
  std::string text = "kept";
  int16_t number = 12;
  float single = 1.5f;
  readEntry(text);
  readEntry(number);
  readEntry(single);
  EXPECT_EQ(75, failureState().pendingFailure);
  EXPECT_EQ("", fake.state().standardOutput);
  EXPECT_EQ(0u, fake.state().inputPosition);
  EXPECT_EQ("kept", text);
  EXPECT_EQ(12, number);
  EXPECT_EQ(1.5f, single);
}

TEST(CursorPage, PositionsTheEightyColumnPageAllows) {
  struct Position {
    int32_t row;
    int32_t column;
  };
  struct Case {
    std::vector<Position> before;  // accepted placements made first
    Position position;
    bool accepted;
  };
  // Rows up to 25 fit the starting page and 26 to 50 make it grow, while 51 is refused even after
  // it has grown. Rows and columns count from 1.
  const Case cases[] = {
      {{}, {1, 1}, true},
      {{}, {25, 80}, true},
      {{}, {0, 1}, false},
      {{}, {-1, 1}, false},
      {{}, {1, 0}, false},
      {{}, {1, 81}, false},
      {{}, {26, 1}, true},  // the page grows to 50 rows
      {{}, {50, 80}, true},
      {{}, {51, 1}, false},
      {{{30, 1}}, {50, 1}, true},
      {{{30, 1}}, {51, 1}, false},
      {{{1, 1}, {2, 1}, {3, 1}, {5, 1}}, {5, 1}, true},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    for (const Position& p : c.before) placeCursor(p.row, p.column);
    // A failure left by these placements would turn the one under test into a skipped call, and
    // its result would say nothing about the position.
    ASSERT_EQ(0, failureState().pendingFailure);
    placeCursor(c.position.row, c.position.column);
    EXPECT_EQ(c.accepted ? 0 : kIllegalFunctionCall,
              failureState().pendingFailure)
        << "row " << c.position.row << ", column " << c.position.column
        << " after " << c.before.size() << " placements";
    EXPECT_EQ("", fake.state().standardOutput);
  }
}

TEST(KeyboardEntry, SixteenBitEntryKeepsTheLongestAcceptableText) {
  struct Case {
    std::string typed;
    int16_t value;
  };
  // A character is kept only if the text with it added is still acceptable; otherwise it is
  // dropped and the next one is tried. For 40000 the first four digits give 4000, and the last 0
  // would pass 32767, so it goes. Likewise &H12345 stops at hexadecimal 1234, which is 4660, and
  // 5.5 loses its point and becomes 55.
  const Case cases[] = {
      {"", 0},
      {"42", 42},
      {" 42", 42},
      {"1x0", 10},
      {"40000", 4000},
      {"007", 0},
      {"5.5", 55},
      {"-12", -12},
      {"+12", 12},
      {"-", 0},
      {"-0", 0},
      {"-05", 0},
      {"--5", -5},
      {"1e3", 13},
      {"123456", 12345},
      {"32767", 32767},
      {"32768", 3276},
      {"-32768", -32768},
      {"-32769", -3276},
      {"&", 0},
      {"&H", 0},
      {"&X1", 0},
      {"&H1F", 31},
      {"&h1f", 31},
      {"&H7FFF", 32767},
      {"&HFFFF", -1},
      {"&H12345", 4660},
      {"&o17", 15},
      {"&O177777", -1},
      {"&O200000", 8192},  // 65536 would not fit
      {"-&H1", -1},        // only the "-" and the digit fit
      {"12\t3", 123},      // a tab's blanks are rejected
      {"12\b3", 13},
      {"\b5", 5},
      {"1\x0b\x0c\x1c\x1d\x1e\x1f"
       "2",
       12},
      {"12\n34", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, integer16EntryValue(c.typed))
        << "typed \"" << visible(c.typed) << "\"";
  }
}

TEST(KeyboardEntry, TextEntryRules) {
  struct Case {
    std::string typed;
    std::string value;
  };
  // Commas are dropped unless the text began with a quote; the next quote then closes it and the
  // rest of the line is ignored. The limit is 255 characters: after 254, one blank of the tab fits
  // and yz is lost, while a backspace at 255 makes room for y alone.
  const Case cases[] = {
      {"", ""},
      {"my file.fa", "my file.fa"},
      {"  abc  ", "  abc  "},
      {"a,b", "ab"},
      {",,,", ""},
      {"\"a,b\"", "a,b"},
      {"\"x\"y", "x"},
      {"\"\"", ""},
      {"\"open, never closed", "open, never closed"},
      {"say \"hi\"", "say \"hi\""},  // a later quote is an ordinary character
      {"Data\\Run1", "Data\\Run1"},
      {"abc\tx", "abc     x"},  // 5 blanks after 3 characters
      {"abcdefgh\tx", "abcdefgh        x"},
      {"abc\bd", "abd"},
      {"\b\bab", "ab"},
      {"a\x0b\x0c\x1c\x1d\x1e\x1f"
       "b",
       "ab"},
      {"a\ab", "ab"},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + "\tyz", std::string(254, 'x') + " "},
      {std::string(255, 'x') + "\byz", std::string(254, 'x') + "y"},
      {"first\rsecond", "first"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, textEntryValue(c.typed))
        << "typed \"" << visible(c.typed) << "\"";
  }
}

TEST(KeyboardEntry, EmptyLineEmptiesTheVariable) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "\n\n\n";
  std::string text = "old";
  int16_t number = 9;
  float single = 2.5f;
  readEntry(text);
  readEntry(number);
  readEntry(single);
  EXPECT_EQ("", text);
  EXPECT_EQ(0, number);
  EXPECT_EQ(0.0f, single);
}

TEST(KeyboardEntry, EachLineFeedsOneEntry) {
  struct Case {
    std::string input;
    std::vector<std::string> entries;
  };
  // CR LF is one line end but LF CR is two: in the fifth case the LF ends the first entry, the CR
  // ends an empty one, and b comes third.
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},       {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},       {"a\r\n\nb\n", {"a", "", "b"}},
      {"a\n\rb\n", {"a", "", "b"}}, {"\r\r\n", {"", ""}},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    fake.state().standardInput = c.input;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      std::string entry;
      readEntry(entry);
      EXPECT_EQ(c.entries[i], entry)
          << "entry " << i << " of input \"" << visible(c.input) << "\"";
    }
  }
}

TEST(KeyboardEntry, SingleEntryWaitsForTheLineEndOnly) {
  ScopedFakePlatform fake;
  // Whatever is typed, even a number, is thrown away up to the line end and the result is 0.
  // Starting from 7 shows that the 0 was stored.
  fake.state().standardInput = "12, \"x\" anything\t\nnext\n";
  float single = 7;
  readEntry(single);
  std::string next;
  readEntry(next);
  EXPECT_EQ(0.0f, single);
  EXPECT_EQ("next", next);
}

TEST(KeyboardEntry, EntryAndDialogShareTheInput) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "42\r\nyes\r\n7\rno";
  int16_t number = 0;
  std::string line;
  readEntry(number);
  EXPECT_EQ(42, number);
  ASSERT_TRUE(readInputLine(line));
  EXPECT_EQ("yes", line);  // the LF of the entry's CR LF is not an empty line
  readEntry(number);
  EXPECT_EQ(7, number);
  ASSERT_TRUE(readInputLine(line));
  EXPECT_EQ("no", line);  // a last line without a line end
  EXPECT_FALSE(readInputLine(line));
}

TEST(KeyboardEntry, BellIsWrittenToTheConsole) {
  ScopedFakePlatform fake;
  fake.state().standardInput = "a\ab\n";
  std::string text;
  readEntry(text);
  EXPECT_EQ("ab", text);
  EXPECT_EQ("\a", fake.state().standardOutput);
}

TEST(KeyboardEntry, EndOfPipedInputEndsTheProcess) {
  // The end comes at once, after digits without a line end, and after a whole line taken by an
  // earlier entry. An unfinished line does not count as an entry.
  const std::string inputs[] = {"", "12", "\n"};
  for (const std::string& input : inputs) {
    ScopedFakePlatform fake;
    fake.state().standardInput = input;
    std::string first;
    if (input == "\n") readEntry(first);
    writeText("Press enter to continue. ", false);
    float single = 0;
    try {
      readEntry(single);
      ADD_FAILURE() << "input \"" << visible(input) << "\" did not end";
    } catch (const ProcessEnded& ended) {
      EXPECT_EQ(0, ended.code) << "input \"" << visible(input) << "\"";
    }
    EXPECT_EQ("Press enter to continue. ", fake.state().standardOutput)
        << "input \"" << visible(input) << "\"";
  }
}

// The fake's terminal, on which the user types a line while the entry waits.
FakePlatformState* gTerminal = nullptr;
// Replaces the platform's sleep: no real time passes, and the rest of the line appears in the
// input for the next read. gTerminal must point at a live fake before this runs.
void typeWhileWaiting(int milliseconds) {
  gTerminal->sleptMilliseconds += milliseconds;
  gTerminal->standardInput += "17\n";
}

TEST(KeyboardEntry, EndOfTerminalInputWaitsAndReadsAgain) {
  ScopedFakePlatform fake;
  fake.state().inputIsTerminal = true;
  fake.state().standardInput = "1";  // then Ctrl-D
  gTerminal = &fake.state();
  // A copy of the installed fake with just its sleep changed; the former platform is put back
  // before the fake goes out of scope.
  Platform terminal = platform();
  terminal.sleepMilliseconds = typeWhileWaiting;
  const Platform previous = installPlatform(terminal);
  int16_t number = 0;
  readEntry(number);
  installPlatform(previous);
  // The 1 read before the end of input is kept and joined by the 17 typed during the wait.
  EXPECT_EQ(117, number);
  EXPECT_EQ(10, fake.state().sleptMilliseconds);
}

}  // namespace
}  // namespace torvapex
