#include "textio/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "textio/extended_real.h"
#include "textio/failure.h"

namespace torvapex {
namespace {

// Significant digits of the single-precision text form.
constexpr int kSingleDigits = 7;
// Significant digits textToNumber keeps; a longer number keeps its first digits
// and notes whether any dropped digit was not zero.
constexpr size_t kMaxRetainedDigits = 230;
// Significant exponent digits textToNumber takes.
constexpr int kMaxExponentDigits = 18;

template <typename Integer>
std::string integerText(Integer value) {
  if (value < 0) return std::to_string(value);
  return " " + std::to_string(value);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the hexadecimal (`base` 16) or octal (`base` 8) digits at the
// start of `digits`, as a 64-bit two's complement number. Raises failure 6 and
// gives 0 when the digits do not fit 64 bits.
long double radixNumber(std::string_view digits, int base) {
  uint64_t bits = 0;
  int significant = 0;
  int firstDigit = 0;
  for (char c : digits) {
    const int digit = hexDigitValue(c);
    if (digit < 0 || digit >= base) break;
    if (significant == 0 && digit == 0) continue;
    ++significant;
    if (significant == 1) firstDigit = digit;
    const bool fits = base == 16 ? significant <= 16
                                 : significant <= 21 ||
                                       (significant == 22 && firstDigit == 1);
    if (!fits) {
      raiseFailure(kOverflow);
      return 0;
    }
    bits = bits * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return static_cast<long double>(static_cast<int64_t>(bits));
}

// The 32-bit rounding of an extended real, ties to even.
int32_t roundToInteger32(long double value) {
  const long double rounded = std::nearbyint(value);
  if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace

std::string numberText(int16_t value) { return integerText(int32_t{value}); }
std::string numberText(int32_t value) { return integerText(value); }
std::string numberText(int64_t value) { return integerText(value); }

std::string numberText(float value) {
  if (std::isnan(value)) return " NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : " Inf";
  if (value == 0) return " 0";
  // A whole number below 10^7 is exact in its seven digits and so reads as
  // its integer text; this spares the exact print below for every category
  // label of a report.
  if (std::fabs(value) < 1e7f && value == std::trunc(value)) {
    return integerText(static_cast<int32_t>(value));
  }

  // glibc prints the exact binary value; 121 significant digits hold every
  // single-precision value (at most 112 of them) completely, as
  // "d.ddd...e[+-]XX".
  char exact[160];
  std::snprintf(exact, sizeof exact, "%.120e",
                std::fabs(static_cast<double>(value)));
  int64_t mantissa = exact[0] - '0';
  for (int i = 1; i < kSingleDigits; ++i) {
    mantissa = mantissa * 10 + (exact[i + 1] - '0');
  }
  int exponent = std::atoi(std::strchr(exact, 'e') + 1);
  // The 8th significant digit alone decides: halves go away from zero.
  if (exact[kSingleDigits + 1] >= '5') ++mantissa;
  if (mantissa == 10000000) {
    mantissa = 1000000;
    ++exponent;
  }
  std::string digits = std::to_string(mantissa);
  while (digits.back() == '0') digits.pop_back();
  const int s = static_cast<int>(digits.size());

  std::string text = value < 0 ? "-" : " ";
  if (exponent <= 6 && s - exponent - 1 <= 7) {
    if (exponent >= 0) {
      const int integerDigits = exponent + 1;
      if (s <= integerDigits) {
        text += digits;
        text.append(static_cast<size_t>(integerDigits - s), '0');
      } else {
        text += digits.substr(0, static_cast<size_t>(integerDigits));
        text += '.';
        text += digits.substr(static_cast<size_t>(integerDigits));
      }
    } else {
      text += '.';
      text.append(static_cast<size_t>(-exponent - 1), '0');
      text += digits;
    }
    return text;
  }
  text += digits[0];
  if (s > 1) {
    text += '.';
    text += digits.substr(1);
  }
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "E%c%02d",
                exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  text += exponentText;
  return text;
}

long double textToNumber(std::string_view text) {
  // 0 nothing yet, 1 integer part, 2 after the point, 3 just after the exponent
  // letter, 4 in the exponent.
  int state = 0;
  bool negative = false;
  bool exponentNegative = false;
  std::string digits;           // retained significant digits
  bool droppedNonZero = false;  // a digit beyond kMaxRetainedDigits was not 0
  bool anySignificant = false;
  int64_t pointPosition = 0;
  int64_t exponent = 0;
  int exponentDigits = 0;

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isBlank(c)) continue;
    if (c == '&') {
      if (state != 0) break;
      const std::string_view rest = text.substr(i + 1);
      if (rest.empty()) return 0;
      if (rest[0] == 'H' || rest[0] == 'h')
        return radixNumber(rest.substr(1), 16);
      if (rest[0] == 'O' || rest[0] == 'o')
        return radixNumber(rest.substr(1), 8);
      return 0;
    }
    if (c == '-' || c == '+') {
      if (state == 0) {
        negative = c == '-';
        state = 1;
      } else if (state == 3) {
        exponentNegative = c == '-';
        state = 4;
      } else {
        break;
      }
      continue;
    }
    if (c == '.') {
      if (state > 1) break;
      state = 2;
      continue;
    }
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      if (state > 2) break;
      state = 3;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (state <= 1) {
      state = 1;
      if (!anySignificant && c == '0') continue;
      anySignificant = true;
      // An integer digit counts into the magnitude even when it is not kept.
      ++pointPosition;
    } else if (state == 2) {
      if (!anySignificant && c == '0') {
        --pointPosition;
        continue;
      }
      anySignificant = true;
    } else {
      state = 4;
      if (exponentDigits == 0 && c == '0') continue;
      if (exponentDigits == kMaxExponentDigits) break;
      ++exponentDigits;
      exponent = exponent * 10 + (c - '0');
      continue;
    }
    if (digits.size() < kMaxRetainedDigits) {
      digits.push_back(c);
    } else if (c != '0') {
      droppedNonZero = true;
    }
  }

  if (digits.empty()) return 0;

  const int64_t n = static_cast<int64_t>(digits.size());
  if (exponent == 0 && n == pointPosition && n <= 19) {
    uint64_t integer = 0;
    for (char c : digits)
      integer = integer * 10 + static_cast<uint64_t>(c - '0');
    if (integer <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      const long double magnitude = static_cast<long double>(integer);
      return negative ? -magnitude : magnitude;
    }
    // Beyond 64 bits: the general path below.
  }

  if (exponentNegative) exponent = -exponent;
  // A dropped digit that was not zero still pulls the value above the kept
  // digits, so the rounding to extended precision stays the rounding of the
  // whole text.
  if (droppedNonZero) digits.push_back('1');
  // The digits are the value's from its first significant one on, the point
  // pointPosition digits after that first one.
  return decimalToExtended(
      digits, exponent + pointPosition - static_cast<int64_t>(digits.size()),
      negative);
}

int32_t roundToInteger(float value) {
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(rounded);
}

int64_t roundToInteger(long double value) {
  const long double rounded = std::nearbyint(value);
  if (!(rounded >= -9223372036854775808.0L &&
        rounded < 9223372036854775808.0L)) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(rounded);
}

int16_t storeInteger16(long double value) {
  const uint32_t bits = static_cast<uint32_t>(roundToInteger32(value));
  return static_cast<int16_t>(static_cast<uint16_t>(bits & 0xFFFFu));
}

}  // namespace torvapex
