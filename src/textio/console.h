// The program's console: text items out, the clear, the cursor page that only
// validates positions, and keyboard entries with their byte-by-byte acceptance
// rules. Standard input is read through one buffer shared with the failure
// dialog, so no byte read ahead by one is lost to the other.

#ifndef TORVAPEX_TEXTIO_CONSOLE_H_
#define TORVAPEX_TEXTIO_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace torvapex {

// Writes `text` up to its first NUL byte; with `endLine` a line end follows and
// the output is flushed. Does nothing while a failure is pending. Never fails.
void writeText(std::string_view text, bool endLine);

// Writes any buffered console output to standard output.
void flushConsole();

// Carries out `commandText`; the only command is the clear ("cls"), done
// without a shell: the terminal's erase sequence, or one form feed byte when
// standard output is not a terminal. Never fails.
void runCommand(std::string_view commandText);

// Validates and records a cursor position (32-bit row and column) on the
// 80-column text page of 25 rows, which may grow once to 50. Raises failure 5
// for a position the page does not allow. Writes nothing.
void placeCursor(int32_t row, int32_t column);

// Keyboard entries: empty the variable, read one typed line and keep the value
// of the longest acceptable text built from its bytes. The end of a
// non-terminal standard input ends the process at once with exit code 0.
void readEntry(std::string& variable);
void readEntry(int16_t& variable);
void readEntry(float& variable);

// The value a text or 16-bit entry takes from `typed`, the bytes of one typed
// line without its line end, by the same rules as readEntry (the bell is not
// echoed).
std::string textEntryValue(std::string_view typed);
int16_t integer16EntryValue(std::string_view typed);

// One byte of standard input from the shared buffer, or -1 at the end of the
// data.
int readInputByte();

// One line of standard input from the shared buffer, without its line end (LF,
// CR or CR LF). Returns false when the input ended before any byte of a line.
bool readInputLine(std::string& line);

// Forgets buffered input and output and resets the text page (tests only).
void resetConsole();

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_CONSOLE_H_
