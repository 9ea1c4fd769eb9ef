// The properties the screen's fuzz target checks (torvapex-screen's code, on
// the fake platform). Like fuzz_checks.h: an empty text when every property
// holds, else a description of the first that does not; the corpus replay
// test runs every kept input through it.

#ifndef TORVAPEX_TESTS_FUZZ_SCREEN_CHECKS_H_
#define TORVAPEX_TESTS_FUZZ_SCREEN_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvapex {

// Input: a mode byte, then what the mode takes.
// Mode % 4 == 0 or 1 (tube or table): two to four enzymes (a length byte,
// the site's letters, an offset byte), the threads, the batch size, the
// search and --include-ends switches, then the genome's bytes (most of them
// made bases). Every pair in both orders and every enzyme alone is screened:
// the tube equals the plain model of every place on both strands, the table
// equals the main engine's run of the two-row table, length by length (bins
// of 1 up to 64, the overflow bin's count and sum above).
// Mode % 4 == 2: the rest is an enzyme file. It is taken with rows that obey
// the file's rules and that read back the same when written again, or it is
// refused with "LINE: reason" naming a line of the text.
// Mode % 4 == 3: the rest, split at NUL bytes, is a command line. It gives
// exit code 0 with text for standard output, 2 with one message, or options
// within their ranges; never an exception.
std::string checkScreen(const uint8_t* data, size_t size);

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_FUZZ_SCREEN_CHECKS_H_
