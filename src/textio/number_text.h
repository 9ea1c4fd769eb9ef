// The fixed decimal text forms of the program's number kinds, the conversion of
// typed text to a number, and the rounding of reals to integers.

#ifndef TORVAPEX_TEXTIO_NUMBER_TEXT_H_
#define TORVAPEX_TEXTIO_NUMBER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace torvapex {

// Integer text forms (16, 32 and 64 bits): one blank and the digits for a value
// of zero or more, "-" and the digits of the magnitude otherwise. Never fail.
std::string numberText(int16_t value);
std::string numberText(int32_t value);
std::string numberText(int64_t value);

// Single-precision text form: the exact value rounded to 7 significant digits
// (halves away from zero), in fixed or exponent form. Never fails.
std::string numberText(float value);

// The value of a free text as an extended real, rounded once to a 64-bit
// significand on every processor (extended_real.h). Raises failure 6 (Overflow)
// for a hexadecimal or octal text too long for 64 bits and then returns 0.
long double textToNumber(std::string_view text);

// Nearest integer, ties to even. Out of range or not a number gives the most
// negative value of the width: -2147483648 (32-bit) or -9223372036854775808
// (64-bit).
int32_t roundToInteger(float value);
int64_t roundToInteger(long double value);

// The value a 16-bit integer variable receives when `value` is stored into it:
// the 32-bit rounding, then its low 16 bits (a value beyond the 32-bit range
// gives 0).
int16_t storeInteger16(long double value);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_NUMBER_TEXT_H_
