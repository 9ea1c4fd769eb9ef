// Text files named by small 16-bit file numbers: open for reading or writing,
// the end test, reading one line, writing one item, close. A line ends at CR,
// LF or a pair of the two; byte 26 ends the data. Reads take large blocks read
// ahead (block_source.h) and find line ends with line_end_search.h; writes keep
// no buffer, so each item is in the file when writeItem returns. While a
// failure is pending, the operations that can raise one do nothing (closeFile
// too). Program thread only.

#ifndef TORVAPEX_TEXTIO_TEXT_FILE_H_
#define TORVAPEX_TEXTIO_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/decode_helpers.h"
#include "textio/line_end_search.h"

namespace torvapex {

enum class FileMode { kReading, kWriting };

// ---- File numbers ----

// Returns the lowest 16-bit file number from 1 up that is not in use; reserves
// nothing.
int16_t freeFileNumber();

// Opens `name` (each '\' and '/' separates folders) under `number`. Raises 52
// (number below 1), 55 (number in use), 53/68/70/76 (the system refuses; the
// number stays free) or 70/75 (the first read fails; the file stays open).
// For writing it also raises 75, with nothing opened or emptied, where `name`
// reaches the file opened for reading last (the run's input: the same file
// by any name, a link included).
void openFile(const std::string& name, FileMode mode, int16_t number);

// Opens standard input for reading under `number`, as openFile opens a file
// (gzip content decoded the same way); its end is the end of its data. Raises
// 52/55 as openFile, 53 where the platform has no standard input, 70/75 when
// the first byte cannot be read.
void openStandardInput(int16_t number);

// Closes the file and frees its number; a number not in use is ignored.
// Raises nothing.
void closeFile(int16_t number);

// Closes every open file, even while a failure is pending, and forgets the
// run's input (the program's end and the tests' reset).
void closeAllFiles();

// ---- Reading ----

// Returns true when the file has no more data: its position has reached its
// current size, or byte 26 was met. Raises 52 (number not in use; false).
bool atEndOfFile(int16_t number);

// Sets `variable` to the next line, without its line end. Raises 52 (number not
// in use), 54 (open for writing), 62 (no data left; `variable` becomes empty)
// or 70/75 (a failed read; `variable` and the file's position unchanged).
void readLine(int16_t number, std::string& variable);

// readLine into a view of the file's buffer, valid until the next read or close
// of `number`. Returns false (`line` unchanged) where readLine keeps its
// variable, else true (`line` empty on 62). The same failures as readLine.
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

// readLineView, except that a line not wholly in the file's buffer goes to
// `sink` (only such a line, from its first byte, its pieces in order, the last
// ones found by sink.appendUntilLineEnd): then `inSink` is set and `line` is
// sink.appended(), else `inSink` is cleared. A read that fails inside such a
// line puts the sink's bytes back into the file's buffer, so the next read
// delivers the line whole; the sink's bytes are free again once it returns.
// The same results and failures as readLineView.
bool readLineInto(int16_t number, std::string_view& line, LineSink& sink,
                  bool& inSink);

// Fills `lines` with the lines that the next end tests and readLineView calls
// would deliver from the bytes already read (as splitBufferedLines finds
// them): before each the end test is false, and its readLineView would only
// take taken[i] bytes. The views stay valid until the next read or close of
// the file. Takes nothing; no lines while a failure is pending, for a number
// not in use or not open for reading, or after byte 26. Raises nothing.
void peekBufferedLines(int16_t number, BufferedLines& lines);

// Takes `bytes` bytes of the last peekBufferedLines' lines from the file, as
// their readLineView calls would have; call it before any other operation on
// the file. Raises nothing.
void takeBufferedLines(int16_t number, size_t bytes);

// Returns the bytes read from the file open under `number` itself so far
// (64-bit; a compressed file's compressed bytes), 0 for a number not open for
// reading. Raises nothing.
uint64_t fileBytesRead(int16_t number);

// Returns true, with `offset` the byte of the compressed file where the damage
// was found (64-bit, from 0), once reading `number` has met damage in a
// compressed file. Raises nothing.
bool compressedDamageOffset(int16_t number, uint64_t& offset);

// The size of the read blocks unless setReadBlockSize chose another.
inline constexpr size_t kDefaultReadBlockSize = size_t{1} << 20;

// Sets the size in bytes of the read blocks (0 counts as 1) of files opened
// from now on; tests use a few bytes, so that every line crosses a refill.
void setReadBlockSize(size_t bytes);

// Lends `helpers`' threads to the compressed files opened from now on (null:
// none), which decode on them rather than on threads of their own where those
// would compete with the lender's for the processors. `helpers` must stay
// valid until those files are closed. Raises nothing.
void lendDecodeThreads(const DecodeHelpers* helpers);

// ---- Writing ----

// Writes `text`, then a blank with `trailingBlank`, then CR LF with `endLine`,
// straight to the file. Raises 52 (number not in use), 54 (open for reading)
// or 70/75 (a failed or short write; the bytes written before stay).
void writeItem(int16_t number, std::string_view text, bool trailingBlank,
               bool endLine);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_TEXT_FILE_H_
