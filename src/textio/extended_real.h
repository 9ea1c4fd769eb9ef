// The decimal-to-binary conversion behind textToNumber: decimal digits and a
// power of ten, rounded once to the program's extended real, the same value
// on every processor.
//
// The extended real has a 64-bit significand and the exponent range of the
// x87 80-bit format (subnormals down to 2^-16445, values of 2^16384 and
// beyond infinite). It is what long double is on x86; where long double is
// wider (binary128 on aarch64) it holds each such value exactly, and the
// conversion still rounds to 64 bits, so that a typed number means the same
// there as on x86.

#ifndef TORVAPEX_TEXTIO_EXTENDED_REAL_H_
#define TORVAPEX_TEXTIO_EXTENDED_REAL_H_

#include <cstdint>
#include <string_view>

namespace torvapex {

// The value of the decimal `digits` (only '0' to '9', at least one, the first
// not '0') times 10^`exponent10`, negated for `negative`, rounded to the
// nearest extended real, ties to even; a value too small for the smallest
// subnormal's half gives zero (with the sign), a value that rounds to 2^16384
// or more gives infinity. Exact: the digits and the power of ten are big
// integers, and only the rounded 64-bit significand is scaled in long double.
long double decimalToExtended(std::string_view digits, int64_t exponent10,
                              bool negative);

}  // namespace torvapex

#endif  // TORVAPEX_TEXTIO_EXTENDED_REAL_H_
