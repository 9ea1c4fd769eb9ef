#include "textio/extended_real.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace torvapex {
namespace {

// The exponent range of the extended real: 2^kTopExponent is the first value
// too large, 2^kUnitExponent the smallest subnormal.
constexpr int64_t kTopExponent = 16384;
constexpr int64_t kUnitExponent = -16445;
// Bits of the significand.
constexpr int64_t kSignificandBits = 64;
// Decimal magnitudes beyond which the value is infinite or zero without a
// doubt: 10^4933 is above the largest extended real (1.19 * 10^4932), and
// 10^-4952 below half the smallest subnormal (1.8 * 10^-4951).
constexpr int64_t kInfiniteMagnitude = 4933;
constexpr int64_t kZeroMagnitude = -4952;
// Quotient bits the division makes: the 64 kept, the rounding bit and at least
// one more, whose remainder joins the sticky bit.
constexpr int kQuotientTop = 66;

// An unsigned big integer, 32 bits a limb, least significant first, with no
// zero limb at the top.
using Big = std::vector<uint32_t>;

void trim(Big& value) {
  while (!value.empty() && value.back() == 0) value.pop_back();
}

// value = value * factor + addend.
void multiplyAdd(Big& value, uint32_t factor, uint32_t addend) {
  uint64_t carry = addend;
  for (uint32_t& limb : value) {
    const uint64_t product = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) value.push_back(static_cast<uint32_t>(carry));
}

// value = value * 10^power.
void multiplyByPowerOfTen(Big& value, int64_t power) {
  constexpr uint32_t kBillion = 1000000000u;
  for (; power >= 9; power -= 9) multiplyAdd(value, kBillion, 0);
  uint32_t rest = 1;
  for (; power > 0; --power) rest *= 10;
  if (rest != 1) multiplyAdd(value, rest, 0);
}

int64_t bitLength(const Big& value) {
  if (value.empty()) return 0;
  return 32 * static_cast<int64_t>(value.size() - 1) +
         (32 - __builtin_clz(value.back()));
}

Big shiftedLeft(const Big& value, int64_t bits) {
  const size_t limbs = static_cast<size_t>(bits / 32);
  const int shift = static_cast<int>(bits % 32);
  Big result(limbs, 0);
  uint32_t carry = 0;
  for (uint32_t limb : value) {
    result.push_back(shift == 0 ? limb : (limb << shift) | carry);
    carry = shift == 0 ? 0 : limb >> (32 - shift);
  }
  if (carry != 0) result.push_back(carry);
  trim(result);
  return result;
}

void shiftRightOne(Big& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const uint32_t next = i + 1 < value.size() ? value[i + 1] : 0;
    value[i] = (value[i] >> 1) | (next << 31);
  }
  trim(value);
}

bool lessThan(const Big& a, const Big& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a = a - b, for b <= a.
void subtract(Big& a, const Big& b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t difference = int64_t{a[i]} - borrow - (i < b.size() ? b[i] : 0);
    borrow = difference < 0 ? 1 : 0;
    if (difference < 0) difference += int64_t{1} << 32;
    a[i] = static_cast<uint32_t>(difference);
  }
  trim(a);
}

// A quotient of up to 128 bits.
struct Wide {
  uint64_t high = 0;
  uint64_t low = 0;

  // The 64 bits from bit `shift` (0 to 127) on.
  uint64_t bitsFrom(int64_t shift) const {
    if (shift >= 64) return high >> (shift - 64);
    if (shift == 0) return low;
    return (low >> shift) | (high << (64 - shift));
  }
  bool anyBelow(int64_t bit) const {
    if (bit <= 0) return false;
    if (bit >= 64) {
      return low != 0 || (bit > 64 && (high << (128 - bit)) != 0);
    }
    return (low << (64 - bit)) != 0;
  }
  int64_t bitLength() const {
    if (high != 0) return 128 - __builtin_clzll(high);
    return low == 0 ? 0 : 64 - __builtin_clzll(low);
  }
};

}  // namespace

long double decimalToExtended(std::string_view digits, int64_t exponent10,
                              bool negative) {
  const long double sign = negative ? -1.0L : 1.0L;
  const int64_t magnitude = exponent10 + static_cast<int64_t>(digits.size());
  if (magnitude > kInfiniteMagnitude) {
    return sign * std::numeric_limits<long double>::infinity();
  }
  if (magnitude < kZeroMagnitude) return sign * 0.0L;

  // The value is numerator / denominator.
  Big numerator;
  for (char c : digits) {
    multiplyAdd(numerator, 10, static_cast<uint32_t>(c - '0'));
  }
  trim(numerator);
  Big denominator{1};
  if (exponent10 >= 0) {
    multiplyByPowerOfTen(numerator, exponent10);
  } else {
    multiplyByPowerOfTen(denominator, -exponent10);
  }

  // Both scaled by powers of two until the numerator has kQuotientTop more
  // bits than the denominator: the quotient then has kQuotientTop or
  // kQuotientTop + 1 bits, and is the value times 2^-binaryExponent.
  const int64_t excess = bitLength(numerator) - bitLength(denominator);
  int64_t binaryExponent = excess - kQuotientTop;
  if (binaryExponent < 0) {
    numerator = shiftedLeft(numerator, -binaryExponent);
  } else {
    denominator = shiftedLeft(denominator, binaryExponent);
  }
  Big divisor = shiftedLeft(denominator, kQuotientTop);
  Wide quotient;
  for (int bit = kQuotientTop; bit >= 0; --bit) {
    if (!lessThan(numerator, divisor)) {
      subtract(numerator, divisor);
      if (bit >= 64) {
        quotient.high |= uint64_t{1} << (bit - 64);
      } else {
        quotient.low |= uint64_t{1} << bit;
      }
    }
    shiftRightOne(divisor);
  }
  const bool remainder = !numerator.empty();

  // The unit of the last kept bit: 64 bits below the top one, but never
  // below the smallest subnormal.
  const int64_t top = binaryExponent + quotient.bitLength() - 1;
  int64_t unit = std::max(top - (kSignificandBits - 1), kUnitExponent);
  const int64_t dropped = unit - binaryExponent;
  if (dropped > quotient.bitLength()) return sign * 0.0L;  // below half a unit
  uint64_t significand = quotient.bitsFrom(dropped);
  const bool half = (quotient.bitsFrom(dropped - 1) & 1u) != 0;
  const bool sticky = remainder || quotient.anyBelow(dropped - 1);
  if (half && (sticky || (significand & 1u) != 0)) {
    ++significand;
    if (significand == 0) {
      // 2^64: one bit more.
      significand = uint64_t{1} << 63;
      ++unit;
    }
  }
  if (significand == 0) return sign * 0.0L;
  const int64_t topBit = unit + (63 - __builtin_clzll(significand));
  if (topBit >= kTopExponent) {
    return sign * std::numeric_limits<long double>::infinity();
  }
  return sign * std::ldexp(static_cast<long double>(significand),
                           static_cast<int>(unit));
}

}  // namespace torvapex
