// The decimal-to-binary conversion of typed numbers: one rounding to a 64-bit
// significand in the x87 exponent range on every processor. The table holds
// its answers as literals that both long double formats represent exactly,
// so it gives the same verdicts on x86-64 and aarch64; where long double is
// the x87 format, the C library's strtold is an independent second opinion on
// texts made to sit on and beside rounding ties.

#include "textio/extended_real.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "textio/number_text.h"

namespace torvapex {
namespace {

constexpr long double kInfinity = std::numeric_limits<long double>::infinity();

// The bits of a long double's value, for messages: its significand and
// exponent in hexadecimal.
std::string shownValue(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", value);
  return text;
}

TEST(ExtendedReal, BoundaryCasesRoundOnceTo64Bits) {
  struct Case {
    const char* text;
    long double value;
  };
  const Case cases[] = {
      // 2^23 + 1/2 + 10^-19: 2^-40 is the unit there, so the 10^-19 is lost
      // (binary128 would keep it and round the cut offset up).
      {"8388608.5000000000000000001", 0x1.000001p+23L},
      {"8388608.5", 0x1.000001p+23L},
      // Ties between two 64-bit significands, to the even one, and a hair
      // beside each tie.
      {"9223372036854775808.5", 0x8000000000000000p0L},
      {"9223372036854775809.5", 0x8000000000000002p0L},
      {"9223372036854775808.5000000000000000000001", 0x8000000000000001p0L},
      {"9223372036854775809.4999999999999999999999", 0x8000000000000001p0L},
      {"18446744073709551615.5", 0x1p64L},
      {"18446744073709551615.4999999999999", 0xffffffffffffffffp0L},
      {"18446744073709551617", 0x1p64L},
      {"18446744073709551619", 0x8000000000000002p1L},
      {"18446744073709551618.99999999999999999999", 0x8000000000000001p1L},
      {"36893488147419103237", 0x8000000000000001p2L},
      {"36893488147419103238", 0x8000000000000002p2L},
      // The largest extended real, and the tie above it, which goes up to
      // 2^16384: infinity.
      {"1.18973149535723176502126385303e+4932", 0xffffffffffffffffp16320L},
      {"1.18973149535723176505351158982e+4932", 0xffffffffffffffffp16320L},
      {"1.18973149535723176505351158983e+4932", kInfinity},
      {"-1.18973149535723176505351158983e+4932", -kInfinity},
      {"1e4932", 0xd72cb2a95c7ef6cdp16320L},
      {"1.2e4932", kInfinity},
      {"1e999999999999999999", kInfinity},
      // The subnormals: the unit is 2^-16445 from the smallest normal value
      // down, and half of it is the last tie before zero.
      {"3.36210314311209350626267781732e-4932", 0x8000000000000000p-16445L},
      {"3.36210314311209350608041784072e-4932", 0x7fffffffffffffffp-16445L},
      {"3.36210314311209350608041784073e-4932", 0x8000000000000000p-16445L},
      {"9.11299882970618650632101483404e-4951", 0x2p-16445L},
      {"9.11299882970618650632101483405e-4951", 0x3p-16445L},
      {"3.64519953188247460252840593361e-4951", 0x1p-16445L},
      {"1.82259976594123730126420296681e-4951", 0x1p-16445L},
      {"-1.82259976594123730126420296681e-4951", -0x1p-16445L},
      {"1.82259976594123730126420296680e-4951", 0},
      {"1e-4951", 0},
      {"1e-999999999999999999", 0},
      // 1 + 2^-64 and 1 + 3 * 2^-64 written out whole: ties, to the even
      // neighbour; one digit more lifts the first above its tie.
      {"1.0000000000000000000542101086242752217003726400434970855712890625",
       0x8000000000000000p-63L},
      {"1.00000000000000000005421010862427522170037264004349708557128906250001",
       0x8000000000000001p-63L},
      {"1.0000000000000000001626303258728256651011179201304912567138671875",
       0x8000000000000002p-63L},
  };
  for (const Case& c : cases) {
    const long double value = textToNumber(c.text);
    EXPECT_TRUE(value == c.value &&
                std::signbit(value) == std::signbit(c.value))
        << "text \"" << c.text << "\": " << shownValue(value) << ", expected "
        << shownValue(c.value);
  }
}

TEST(ExtendedReal, ACutOffsetJustAboveATieStoresAsOnX86) {
  // 2^23 + 1/2 rounds to the even 2^23, whose low 16 bits are 0.
  EXPECT_EQ(0, storeInteger16(textToNumber("8388608.5000000000000000001")));
  EXPECT_EQ(2, storeInteger16(textToNumber("8388609.5000000000000000001")));
}

TEST(ExtendedReal, ADroppedDigitDecidesATieLongAfterTheKeptOnes) {
  // 2^63 + 1/2 with 300 zeros and then a 1: above the tie.
  const std::string tie = "9223372036854775808.5";
  EXPECT_EQ(0x8000000000000000p0L, textToNumber(tie + std::string(300, '0')));
  EXPECT_EQ(0x8000000000000001p0L,
            textToNumber(tie + std::string(300, '0') + "1"));
}

TEST(ExtendedReal, NegativeZeroFromAnUnderflowKeepsItsSign) {
  EXPECT_TRUE(std::signbit(decimalToExtended("1", -6000, true)));
  EXPECT_FALSE(std::signbit(decimalToExtended("1", -6000, false)));
  EXPECT_EQ(-0x1p-16445L,
            decimalToExtended("364519953188247460252840593361", -4980, true));
}

#if LDBL_MANT_DIG == 64 && defined(__SIZEOF_INT128__)

__extension__ typedef unsigned __int128 Unsigned128;

std::string decimal(Unsigned128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Where long double is the x87 format, strtold rounds correctly to it: the
// conversion must agree on every text, bit for bit.
void expectAsStrtold(const std::string& text) {
  const long double expected = std::strtold(text.c_str(), nullptr);
  const long double value = textToNumber(text);
  ASSERT_TRUE(value == expected &&
              std::signbit(value) == std::signbit(expected))
      << "text \"" << text << "\": " << shownValue(value) << ", strtold "
      << shownValue(expected);
}

TEST(ExtendedReal, AgreesWithStrtoldOnTiesAndBesideThem) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 3000; ++i) {
    // (2m + 1) / 2^k: halfway between two neighbours whose significands have
    // 64 bits (m of 64 bits), exactly as (2m + 1) 5^k / 10^k.
    const uint64_t m = random() | uint64_t{1} << 63;
    const int k = static_cast<int>(random() % 21);
    Unsigned128 scaled = (static_cast<Unsigned128>(m) << 1) | 1u;
    for (int j = 0; j < k; ++j) scaled *= 5;
    std::string tie = decimal(scaled);
    if (k > 0) tie.insert(tie.size() - static_cast<size_t>(k), ".");
    expectAsStrtold(tie);
    expectAsStrtold(tie + "000000000000000000000001");
    // Just below: the last digit (5 for k > 0) one lower, then nines.
    std::string below = tie;
    if (below.back() > '0') {
      --below.back();
      expectAsStrtold(below + "99999999999999999999");
    }
  }
}

TEST(ExtendedReal, AgreesWithStrtoldAcrossTheWholeExponentRange) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const int length = 1 + static_cast<int>(random() % 40);
    std::string text;
    text.push_back(static_cast<char>('1' + random() % 9));
    for (int j = 1; j < length; ++j) {
      text.push_back(static_cast<char>('0' + random() % 10));
    }
    const int exponent = static_cast<int>(random() % 9940) - 4990;
    text += "e" + std::to_string(exponent);
    expectAsStrtold(text);
    expectAsStrtold("-" + text);
  }
}

#endif

}  // namespace
}  // namespace torvapex
