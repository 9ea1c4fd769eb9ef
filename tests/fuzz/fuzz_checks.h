// The properties the fuzz targets check, one function per target. Each takes
// one input of arbitrary bytes, runs it through the program's code (on the fake
// platform where files are involved) and returns an empty text when every
// property holds, or a description of the first one that does not. The fuzz
// targets abort on a description; the corpus replay test reports it, so every
// kept input also runs in the ordinary test suite.

#ifndef TORVAPEX_TESTS_FUZZ_FUZZ_CHECKS_H_
#define TORVAPEX_TESTS_FUZZ_FUZZ_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvapex {

// textToNumber of the bytes as a text: no failure but 6 (and then the value
// 0), never NaN, infinite only for an exponent or thousands of digits, exact
// for a short digit string; the value then goes through the single-precision
// store, storeInteger16 and numberText.
std::string checkTextToNumber(const uint8_t* data, size_t size);

// textEntryValue and integer16EntryValue of the bytes as one typed line: a
// text value of at most 255 bytes, free of the bytes an entry never keeps,
// never holding a comma outside quotes, and typed again it gives itself; a
// 16-bit value that its own decimal text gives again.
std::string checkEntryFilters(const uint8_t* data, size_t size);

// Input: one byte for the read block size, one for a read to fail (0 for
// none), its failure number and the way of reading (readLine, readLineView,
// or the buffered lines first as the digestion reads), then the file. The lines
// read, joined with the line ends found after them, give the file up to its
// first byte 26; a failed read leaves the variable unchanged and the next read
// starts at the same line; the end test is true exactly after the last line.
std::string checkLineReader(const uint8_t* data, size_t size);

// Input: bin size, maximum, read block size, a read of the file to fail (the
// user answers Yes), and up to 50 enzyme rows (site, cut offset, name), then
// the sequence file. runDigestion and writeDistributionReport on the fake
// platform: the record and the distribution equal a plain model of the
// digestion of the lines the run handled, every fragment lies in the length
// range of its bin, and the report has exactly seven CR LF lines whose cells
// agree with the distribution and whose sums of lines 5 and 6 equal line 7.
std::string checkDigestion(const uint8_t* data, size_t size);

// Input: a mode byte, a read block size byte, a cut byte, then the bytes.
// Mode bit 0 clear: the bytes follow a gzip signature, and the file is read
// both by the compressed-input reader alone and as lines: every call ends, a
// failure is only 75 and comes at most once, after which the text ends, and no
// line holds a line end. Bit 0 set: the bytes are compressed (one member, two
// members cut at the cut byte, or BGZF of blocks of a size from it) and read
// back: the reader gives exactly the bytes, and the lines are theirs. The cut
// byte's top bit has BGZF decoded on two threads.
std::string checkCompressedReader(const uint8_t* data, size_t size);

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_FUZZ_FUZZ_CHECKS_H_
