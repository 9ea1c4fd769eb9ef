// Expected values of the typed-number tests on every processor: a long double
// literal or strtold result rounded to the program's extended real (a 64-bit
// significand, the x87 exponent range). Where long double is the x87 format,
// that is the value itself; where it is wider (binary128 on aarch64), the
// literal's value is rounded once more, to 64 bits. That second rounding could
// only differ from rounding the decimal text directly for a literal whose
// binary128 value lies exactly halfway between two extended reals, which no
// literal of the tests does (on x86 the same assertions hold without it).

#ifndef TORVAPEX_TESTS_SUPPORT_EXTENDED_VALUES_H_
#define TORVAPEX_TESTS_SUPPORT_EXTENDED_VALUES_H_

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace torvapex {

inline long double asExtended(long double value) {
#if LDBL_MANT_DIG == 64
  return value;
#else
  if (!std::isfinite(value) || value == 0) return value;
  int exponent = 0;
  std::frexp(value, &exponent);  // |value| in [2^(exponent - 1), 2^exponent)
  // The unit of the 64th bit, never below the smallest x87 subnormal.
  const int unit = std::max(exponent - 64, -16445);
  const long double rounded = std::nearbyint(std::ldexp(value, -unit));
  // 2^16384 is beyond binary128 too: ldexp gives infinity.
  return std::ldexp(rounded, unit);
#endif
}

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_EXTENDED_VALUES_H_
