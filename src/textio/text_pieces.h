// Plain operations on the program's 8-bit texts: taking the first or last n
// characters, and the case conversions, which change only the letters a to z
// and A to Z.

#ifndef TORVAPEX_TEXTIO_TEXT_PIECES_H_
#define TORVAPEX_TEXTIO_TEXT_PIECES_H_

#include <cstdint>
#include <string>

namespace torvapex {

// The first `count` (64-bit) characters of `text`: all of it when `count`
// exceeds its length, none when `count` is 0 or negative.
std::string firstCharacters(const std::string& text, int64_t count);

// The last `count` characters of `text`, by the same rules.
std::string lastCharacters(const std::string& text, int64_t count);

// `text` with a..z turned into A..Z; every other byte unchanged.
std::string upperCase(std::string text);

// `text` with A..Z turned into a..z; every other byte unchanged.
std::string lowerCase(std::string text);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_TEXT_PIECES_H_
