/*
 * Pins down how numbers become text, how typed text becomes numbers, and how floating-point values
 * are brought into integers. Tests run tables of inputs and expected results through one
 * conversion at a time. For the &H and &O texts the result is checked together with the pending
 * failure, because a zero alone does not tell a malformed text from an overflow. The last test
 * chains the steps: text to number, number to float, float to a 16-bit integer.
 */
#include "textio/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/extended_values.h"
#include "support/fake_platform.h"
#include "textio/failure.h"

namespace torvapex {
namespace {

// A value that is not negative gets a space where the minus sign would stand, so 7 and -7 have
// equal width. The smallest value of each type is tested because its magnitude does not fit that
// same type: 32768 is no int16_t.
TEST(NumberText, IntegerForms) {
  EXPECT_EQ(" 0", numberText(int16_t{0}));
  EXPECT_EQ(" 7", numberText(int16_t{7}));
  EXPECT_EQ("-7", numberText(int16_t{-7}));
  EXPECT_EQ(" 32767", numberText(int16_t{32767}));
  EXPECT_EQ("-32768", numberText(int16_t{-32768}));
  EXPECT_EQ(" 1000", numberText(int32_t{1000}));
  EXPECT_EQ("-2147483648", numberText(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ(" 123456789012", numberText(int64_t{123456789012}));
  EXPECT_EQ(" 9223372036854775807",
            numberText(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ("-9223372036854775808",
            numberText(std::numeric_limits<int64_t>::min()));
}

// Values are rounded to 7 significant digits, and trailing zeros and a zero before the point are
// dropped. Plain notation is kept while at most 7 digits stand before the point and at most 7
// after it: .000123 fits, but .00012345 needs 8 decimals and becomes 1.2345E-04. Negative zero
// prints like zero.
TEST(NumberText, SinglePrecisionForms) {
  struct Case {
    float value;
    const char* text;
  };
  // The text shows the stored float, not the literal: 8.5e-45f is held as 6 times the smallest
  // subnormal, hence 8.407791E-45. For the ties, 123456.25 has the digits 12345625 and must end in
  // 3, where rounding to even would give 2.
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {1.0f, " 1"},
      {-1.0f, "-1"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {5.0f, " 5"},
      {10.0f, " 10"},
      {1000.0f, " 1000"},
      {1000000.0f, " 1000000"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {12345678.0f, " 1.234568E+07"},
      {-12345678.0f, "-1.234568E+07"},
      {10000000.0f, " 1E+07"},
      {16777216.0f, " 1.677722E+07"},
      {123456.7f, " 123456.7"},
      {0.1f, " .1"},
      {0.01f, " .01"},
      {0.000123f, " .000123"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
      {0.00012345f, " 1.2345E-04"},
      {0.01234567f, " 1.234567E-02"},
      {2.0f / 3.0f, " .6666667"},
      {3.14159265f, " 3.141593"},
      {1.5E-7f, " 1.5E-07"},
      {3.4E38f, " 3.4E+38"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {1.401298E-45f, " 1.401298E-45"},
      // Exactly halfway at 7 digits: away from zero, not to even.
      {0.00048828125f, " 4.882813E-04"},
      {12345665.0f, " 1.234567E+07"},
      {123456.25f, " 123456.3"},
      {-123456.25f, "-123456.3"},
      // Just below a power of ten: the rounding carries into a new leading
      // digit.
      {0.00001f, " .00001"},
      {1e38f, " 1E+38"},
      {8.5e-45f, " 8.407791E-45"},  // a subnormal value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, numberText(c.value)) << "value " << c.value;
  }
}

// Blanks and tabs are skipped even between digits and around the exponent letter, so "1 e 3" is
// 1000. Reading stops at the first character that cannot continue the number and keeps what came
// before; with no digits the result is 0. D works like E, and an exponent letter without digits is
// ignored.
TEST(TextToNumber, DecimalTexts) {
  struct Case {
    const char* text;
    long double value;
  };
  const Case cases[] = {
      {"12", 12},
      {"  -3", -3},
      {"1 2 3", 123},
      {"\t4\t2", 42},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"0", 0},
      {"0.000", 0},
      {"1.5", 1.5L},
      {".5", 0.5L},
      {"-.5", -0.5L},
      {"1e3", 1000},
      {"1D3", 1000},
      {"1 e 3", 1000},
      {"1E-2", 0.01L},
      {"2.5e+1", 25},
      {"+5", 5},
      {"5-", 5},
      {"--5", 0},
      {"1.2.3", 1.2L},
      {"1e", 1},
      {"e5", 0},
      {"0007", 7},
      {"000.25", 0.25L},
      {"0.05", 0.05L},
      {"1.05", 1.05L},
      {"1,000", 1},
      {"1&H5", 1},
      {"1e-0000000000000000000002", 0.01L},
      {"9223372036854775807", 9223372036854775807.0L},
      // Beyond 64 bits an integer text takes the rounded path.
      {"-9223372036854775808", -9223372036854775808.0L},
      {"18446744073709551617", 18446744073709551616.0L},  // tie, to even
      {"1e5000", std::numeric_limits<long double>::infinity()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asExtended(c.value), textToNumber(c.text))
        << "text \"" << c.text << "\"";
  }
}

// Here a blank is skipped only before the ampersand: "&H1 0" stops at 1, unlike the decimal "1 2
// 3". The digits form a 64-bit two's complement pattern, so &HFFFF stays 65535 and a value turns
// negative only once bit 63 is set, as with sixteen F digits.
TEST(TextToNumber, HexadecimalAndOctalTexts) {
  struct Case {
    const char* text;
    long double value;
  };
  const Case cases[] = {
      {"&H1F", 31},
      {"&h1f", 31},
      {"&O17", 15},
      {"&o17", 15},
      {" &H10", 16},
      {"& H10", 0},
      {"&H1 0", 1},
      {"&", 0},
      {"&X12", 0},
      {"&H", 0},
      {"&HG", 0},
      {"&O8", 0},
      {"&HFFFF", 65535},
      {"&HFFFFFFFFFFFFFFFF", -1},
      {"&H7FFFFFFFFFFFFFFF", 9223372036854775807.0L},
      {"&H00000000000000000000001", 1},  // leading zeros do not count
      {"&O777777777777777777777", 9223372036854775807.0L},  // 21 digits
      {"&O1777777777777777777777", -1},  // 22 digits, first is 1
      {"&O0001777777777777777777777", -1},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    EXPECT_EQ(c.value, textToNumber(c.text)) << "text \"" << c.text << "\"";
    // Malformed texts such as "&HG" give 0 without raising a failure.
    EXPECT_EQ(0, failureState().pendingFailure) << "text \"" << c.text << "\"";
  }
}

// The limit is 64 bits, not a digit count alone. Sixteen hexadecimal digits fill it exactly; 22
// octal digits would be 66 bits, so the first may be at most 1. "&O2" followed by 21 zeros is
// 2^64, the first value that no longer fits.
TEST(TextToNumber, TooLongHexadecimalOrOctalIsOverflow) {
  const char* const texts[] = {
      "&H10000000000000000",  // 17 significant digits
      "&HFFFFFFFFFFFFFFFFF",
      "&O2000000000000000000000",   // 22 digits, first is 2
      "&O10000000000000000000000",  // 23 digits
  };
  for (const char* text : texts) {
    ScopedFakePlatform fake;
    EXPECT_EQ(0, textToNumber(text)) << "text \"" << text << "\"";
    EXPECT_EQ(kOverflow, failureState().pendingFailure)
        << "text \"" << text << "\"";
  }
}

TEST(TextToNumber, ManySignificantDigitsKeepTheirMagnitudeAndRounding) {
  const std::string ones(300, '1');
  // A 1 followed by 300 zeros, which is 1e300: digits beyond those kept must still raise the
  // exponent.
  const std::string hundredThousand = "1" + std::string(300, '0');
  // The 5 is the 301st decimal, so the zeros after the point must lower the exponent to give
  // 5e-301.
  const std::string longFraction = "0." + std::string(300, '0') + "5";
  // 2^64 + 1 is a tie between 2^64 and 2^64 + 2; a last digit far beyond the
  // kept ones lifts it above the tie.
  const std::string aboveTie =
      "18446744073709551617." + std::string(260, '0') + "1";
  // Without a point the extra digits also scale the value, making an integer of 281 digits, so
  // strtold supplies the expected result.
  const std::string justAboveTie =
      "18446744073709551617" + std::string(260, '0') + "1";
  struct Case {
    std::string text;
    long double value;
  };
  // The expected values need a long double with a 64-bit significand: 2^64 + 2 is the next one
  // above 2^64.
  const Case cases[] = {
      {ones, std::strtold(ones.c_str(), nullptr)},
      {hundredThousand, 1e300L},
      {longFraction, 5e-301L},
      {aboveTie, 18446744073709551618.0L},
      {justAboveTie, std::strtold(justAboveTie.c_str(), nullptr)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asExtended(c.value), textToNumber(c.text))
        << "text of " << c.text.size() << " characters: " << c.text;
  }
}

TEST(RoundToInteger, TiesToEvenAndOutOfRange) {
  // Stands for NaN and out-of-range input as well as for -2^31 itself, so a caller cannot tell
  // them apart by the result.
  const int32_t min32 = std::numeric_limits<int32_t>::min();
  struct Case32 {
    float value;
    int32_t result;
  };
  // 2147483520 is the largest float below 2^31, and -2147483904 is the next float below -2^31, so
  // these rows test both edges of the range.
  const Case32 cases32[] = {
      {0.5f, 0},
      {1.5f, 2},
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, -2},
      {-0.4f, 0},
      {2.6f, 3},
      {2147483520.0f, 2147483520},
      {-2147483648.0f, min32},
      {2147483648.0f, min32},
      {-2147483904.0f, min32},
      {std::numeric_limits<float>::infinity(), min32},
      {std::numeric_limits<float>::quiet_NaN(), min32},
  };
  for (const Case32& c : cases32) {
    EXPECT_EQ(c.result, roundToInteger(c.value)) << "value " << c.value;
  }

  const int64_t min64 = std::numeric_limits<int64_t>::min();
  struct Case64 {
    long double value;
    int64_t result;
  };
  // The range counts after rounding: 9223372036854775807.5 lies below 2^63, but its tie goes to
  // the even 2^63, which does not fit, so the result is min64.
  const Case64 cases64[] = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {-2.5L, -2},
      {4294967296.5L, 4294967296},
      {9223372036854775807.0L, 9223372036854775807},
      {9223372036854775807.5L, min64},
      {9223372036854775808.0L, min64},
      {-9223372036854775808.0L, min64},
      {-9223372036854775809.0L, min64},
      {std::numeric_limits<long double>::quiet_NaN(), min64},
  };
  for (const Case64& c : cases64) {
    EXPECT_EQ(c.result, roundToInteger(c.value)) << "value " << c.value;
  }
}

// Values wrap instead of saturating: 70000 - 65536 = 4464, and 40000 - 65536 = -25536.
TEST(StoreInteger16, LowSixteenBitsOfTheRounding) {
  struct Case {
    long double value;
    int16_t result;
  };
  // The rounding has a 32-bit range. -2147483649 would have low bits of -1 in a wider integer, but
  // it gives 0, the low half of the 32-bit minimum that stands for out-of-range input.
  const Case cases[] = {
      {3.5L, 4},
      {2.5L, 2},
      {-3, -3},
      {70000, 4464},
      {-40000, 25536},
      {32768, -32768},
      {40000, -25536},
      {65536, 0},
      {2147483647.0L, -1},
      {2147483648.0L, 0},
      {-2147483649.0L, 0},
      {1e20L, 0},
      {std::numeric_limits<long double>::infinity(), 0},
      {std::numeric_limits<long double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, storeInteger16(c.value)) << "value " << c.value;
  }
}

// A typed real that becomes a 16-bit setting: converted, stored into a single-
// precision temporary, then into the 16-bit integer.
TEST(StoreInteger16, TypedTextThroughSinglePrecision) {
  struct Case {
    const char* text;
    int16_t result;
  };
  const Case cases[] = {
      {"2.5", 2},
      {"3.5", 4},
      {"2.50000001", 2},  // exactly 2.5 in
                          // single precision
      {"1e1", 10},
      {"abc", 0},
      {"-3", -3},
      {"65536", 0},
      {"40000", -25536},
      {"&HFFFF", -1},
  };
  for (const Case& c : cases) {
    ScopedFakePlatform fake;
    // The narrowing to float decides the result: 2.50000001 rounded directly would give 3, but as
    // a float it is a tie and goes to 2.
    const float single = static_cast<float>(textToNumber(c.text));
    EXPECT_EQ(c.result, storeInteger16(single)) << "text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace torvapex
