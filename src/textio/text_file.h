// Text files named by small file numbers: open for reading or writing, read one
// line (any line-end form, byte 26 ends the data), test for the end, write one
// item, close. Reading is done in large blocks with line ends found by a vector
// scan (line_end_search.h); writing keeps no buffer, so each item reaches the
// file the moment it is written.

#ifndef TORVAPEX_TEXTIO_TEXT_FILE_H_
#define TORVAPEX_TEXTIO_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/line_end_search.h"

namespace torvapex {

enum class FileMode { kReading, kWriting };

// The lowest 16-bit file number from 1 up that is not in use. Does not reserve
// it.
int16_t freeFileNumber();

// Opens `name` (backslashes become '/') under `number`. Raises 52 for a number
// below 1, 55 for a number in use, 53/68/70/76 when the system refuses (the
// number stays free), and 70/75 when the first byte cannot be read.
void openFile(const std::string& name, FileMode mode, int16_t number);

// Reads the next line into `variable`, without its line end. Raises 52 (number
// not in use), 54 (open for writing), 62 (no data left; `variable` becomes
// empty), 70/75 (a failed read; `variable` unchanged, and nothing of the line
// is taken from the file, so the next read starts at the same line).
void readLine(int16_t number, std::string& variable);

// Like readLine, but hands out a view of the line inside the file's buffer
// instead of a copy; the view stays valid until the next read or close of
// `number`. Returns false, with `line` unchanged, where readLine leaves its
// variable unchanged (the failure is raised the same way); on failure 62 `line`
// becomes empty and it returns true.
bool readLineView(int16_t number, std::string_view& line);

// Where readLineInto puts a line that is longer than what the file holds in
// its buffer, piece by piece, instead of gathering it in the file's own line
// buffer.
struct LineSink {
  // Appends the `size` bytes at `data` (at least one, none a line end) to the
  // line so far.
  void (*append)(void* context, const char* data, size_t size);
  // Appends the bytes at `data` before the first CR, LF or byte 26 among the
  // `size` there and returns their count (`size` where there is none). May
  // load up to 63 bytes past `data + size`, which are there.
  size_t (*appendUntilLineEnd)(void* context, const char* data, size_t size);
  // The bytes appended since the line began, in one piece, as appended or in a
  // form that reads back as the same line to the sink's owner.
  std::string_view (*appended)(void* context);
  void* context = nullptr;
};

// readLineView, except that a line whose bytes are not all in the file's
// buffer goes to `sink` (from its first byte, its pieces in order, the last
// ones found by the sink itself; nothing else ever does): then `inSink` is set
// and `line` is sink.appended(); else `inSink` is cleared and `line` is a view
// into the file's buffer. The same results and failures as readLineView. A read
// that fails partway through a line copies sink.appended() back into the file's
// buffer, so that nothing of the line is taken and the next read delivers it
// whole; the sink's bytes are free again once it returns.
bool readLineInto(int16_t number, std::string_view& line, LineSink& sink,
                  bool& inSink);

// The lines that a run of end tests and readLineView calls would deliver next
// from the bytes already read, as splitBufferedLines (line_end_search.h) finds
// them: for each of them the end test before it is false and has no effect,
// and readLineView returns it with no other effect than taking taken[i]
// bytes. The views stay valid until the next read or close of the file.
// Fills `lines` for file `number` without taking anything from it; no lines
// while a failure is pending, for a number not in use or not open for
// reading, or where the next line is not wholly in the bytes read (a long
// line among them).
void peekBufferedLines(int16_t number, BufferedLines& lines);

// Takes `bytes` bytes of the lines of the last peekBufferedLines from file
// `number`, as their readLineView calls would have; call before any other
// operation on the file.
void takeBufferedLines(int16_t number, size_t bytes);

// True when the file has no more data: the position has reached the file's
// current size, or the end marker was met. Raises 52 and returns false for a
// number not in use.
bool atEndOfFile(int16_t number);

// Writes `text`, then one blank with `trailingBlank`, then CR LF with
// `endLine`. Raises 52 (not in use), 54 (open for reading), 70/75 (a failed or
// short write; the bytes written before stay).
void writeItem(int16_t number, std::string_view text, bool trailingBlank,
               bool endLine);

// Closes the file and frees its number; a number not in use is ignored.
void closeFile(int16_t number);

// Closes every open file, even while a failure is pending (the program's end
// and the tests' reset use it).
void closeAllFiles();

// The size of the read blocks unless setReadBlockSize chose another.
inline constexpr size_t kDefaultReadBlockSize = size_t{1} << 20;

// Sets the size of the read blocks of files opened from now on (default 1 MiB;
// tests use a few bytes so that every line crosses a refill).
void setReadBlockSize(size_t bytes);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_TEXT_FILE_H_
