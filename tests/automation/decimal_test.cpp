// Exact decimals and the exact form of Dates: reading, writing and rounding
// at the edges of 38 digits and of the calendar, and the Variant's platform
// conversions of a Decimal.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "automation/error.h"
#include "automation/variant.h"

namespace {

using automation::Decimal;
using automation::Variant;

// Checks text to Decimal to text row by row. The number of decimals survives the round trip:
// "-0.50" comes back with its last zero, while a plus sign, leading zeros and an exponent do not.
TEST(DecimalTest, ReadsAndWritesEveryFormExactly) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  // The rows close in on the limit of 38 digits from both sides. 1.2345678901234568e+37 has 16
  // decimals, so the exponent leaves 37 - 16 = 21 zeros after its 17 digits, 38 in all, and fits.
  // 1e-39 would need a 39th decimal and is refused, yet the row with 39 decimals ending in 0 is
  // read, since dropping that zero loses nothing.
  const Case cases[] = {
      {"0", "0"},
      {"-0.50", "-0.50"},
      {"+12", "12"},
      {".5", "0.5"},
      {"5.", "5"},
      {"007.10", "7.10"},
      {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
      {"-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
      {"1e-38", "0.00000000000000000000000000000000000001"},
      {"1.5E+3", "1500"},
      {"1.2345678901234568e+37", "12345678901234568000000000000000000000"},
      {"100000000000000000000000000000000000000", nullptr},  // 39 digits
      {"1e38", nullptr},
      {"1e-39", nullptr},
      {"0.000000000000000000000000000000000000010", "0.00000000000000000000000000000000000001"},
      {"", nullptr},
      {"-", nullptr},
      {"1.2.3", nullptr},
      {"12abc", nullptr},
      {"1e", nullptr},
      {"1e+", nullptr},
  };
  for (const Case& c : cases) {
    Decimal d;
    const bool read = automation::DecimalFromText(c.text, &d);
    EXPECT_EQ(read, c.written != nullptr) << '"' << c.text << '"';
    // Compare the text only where both sides agree on success; a refused row has a null `written`,
    // which cannot be compared with a string.
    if (read && c.written) {
      EXPECT_EQ(automation::DecimalToText(d), c.written) << c.text;
    }
  }
}

TEST(DecimalTest, RescalesRoundingHalfAwayFromZeroWithinThirtyEightDigits) {
  struct Case {
    const char* from;
    int scale;
    const char* to;  // nullptr: beyond 38 digits
  };
  // A tie moves away from zero on both sides: 1.235 gives 1.24 and -1.235 gives -1.24, while
  // -0.004 becomes 0.00 without a sign. Rounding may carry: 37 nines and .5 become a 1 with 37
  // zeros, which still fits in 38 digits. Growing the scale adds digits, so 35 digits at scale 4
  // need 39 and are refused. At scale 38, 1 needs 39 digits but 0.1 only 38.
  const Case cases[] = {
      {"1.2345", 2, "1.23"},
      {"1.235", 2, "1.24"},
      {"-1.235", 2, "-1.24"},
      {"-0.004", 2, "0.00"},
      {"922337203685477.58075", 4, "922337203685477.5808"},
      {"12.5", 4, "12.5000"},
      {"9999999999999999999999999999999999999.5", 0, "10000000000000000000000000000000000000"},
      {"99999999999999999999999999999999999999", 1, nullptr},
      {"9999999999999999999999999999999999999.4", 0, "9999999999999999999999999999999999999"},
      {"1", 38, nullptr},
      {"0.1", 38, "0.10000000000000000000000000000000000000"},
      {"123456789012345678", 6, "123456789012345678.000000"},
      {"12345678901234567890123456789012345", 4, nullptr},
  };
  for (const Case& c : cases) {
    Decimal d, out;
    ASSERT_TRUE(automation::DecimalFromText(c.from, &d)) << c.from;
    const bool fits = automation::DecimalRescale(d, c.scale, &out);
    EXPECT_EQ(fits, c.to != nullptr) << c.from << " at " << c.scale;
    if (fits && c.to) {
      EXPECT_EQ(automation::DecimalToText(out), c.to) << c.from << " at " << c.scale;
    }
  }
}

// The digits a double was written with, not its binary expansion: what the
// embedded server's file holds of a decimal literal.
TEST(DecimalTest, ADoubleReadsAsTheShortestDigitsThatGiveItBack) {
  struct Case {
    double value;
    const char* text;
  };
  // Doubles near 123456789012345678 lie 16 apart, so that literal is held as 123456789012345680,
  // and this is the text expected back.
  const Case cases[] = {
      {0.1, "0.1"},
      {922337203685.4775, "922337203685.4775"},
      {-922337203685.4774, "-922337203685.4774"},
      {1e-38, "0.00000000000000000000000000000000000001"},
      {123456789012345678.0, "123456789012345680"},
      {0.0, "0"},
  };
  for (const Case& c : cases) {
    Decimal d;
    ASSERT_TRUE(automation::DecimalFromDouble(c.value, &d)) << c.text;
    EXPECT_EQ(automation::DecimalToText(d), c.text);
  }
  Decimal d;
  // A value too large for 38 digits and one that is no number are reported by the return value,
  // not by an exception.
  EXPECT_FALSE(automation::DecimalFromDouble(1e300, &d));
  EXPECT_FALSE(automation::DecimalFromDouble(std::numeric_limits<double>::quiet_NaN(), &d));
}

Variant Dec(const char* text) {
  Decimal d;
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A bad literal is
  // recorded as a failure and the test goes on.
  EXPECT_TRUE(automation::DecimalFromText(text, &d)) << text;
  return Variant(d);
}

TEST(DecimalTest, TheVariantConvertsADecimalAsThePlatformDoes) {
  EXPECT_EQ(Dec("12.500").Type(), automation::VarType::kDecimal);
  EXPECT_TRUE(Dec("1").IsNumeric());
  // Unlike DecimalToText, the Variant's text drops trailing zeros and the sign of a zero.
  EXPECT_EQ(Dec("12.500").ToText().ToUtf8(), "12.5");
  EXPECT_EQ(Dec("-0.000").ToText().ToUtf8(), "0");
  EXPECT_EQ(Dec("99999999999999999999999999999999999999").ToText().ToUtf8(),
            "99999999999999999999999999999999999999");
  // Equality goes by value, not by the number of decimals.
  EXPECT_EQ(Dec("12.500"), Dec("12.5"));
  EXPECT_NE(Dec("12.5001"), Dec("12.5"));
  // Whole numbers round half to even, as the platform's integer conversions.
  EXPECT_EQ(Dec("2.5").ToInt64(), 2);
  EXPECT_EQ(Dec("3.5").ToInt64(), 4);
  EXPECT_EQ(Dec("-2.5").ToInt64(), -2);
  // 2.51 is past the tie, so it goes to the nearer 3 and not to the even 2.
  EXPECT_EQ(Dec("2.51").ToInt64(), 3);
  EXPECT_EQ(Dec("9223372036854775807").ToInt64(), INT64_MAX);
  // The lambda turns the exception into its number. One above INT64_MAX must raise; if nothing is
  // raised, the 0 fails the comparison.
  EXPECT_EQ(automation::kErrOverflow, [] {
    try {
      (void)Dec("9223372036854775808").ToInt64();
    } catch (const automation::Error& e) {
      return e.Number();
    }
    return 0;
  }());
  EXPECT_DOUBLE_EQ(Dec("922337203685.4775").ToDouble(), 922337203685.4775);
  EXPECT_FALSE(Dec("0.00").ToBool());
  EXPECT_TRUE(Dec("0.01").ToBool());
}

TEST(DateTicksTest, TheExactFormCoversTheWholeCalendarTo100Nanoseconds) {
  struct Case {
    int y, mo, d, h, mi, s;
    std::int64_t fraction;  // 100 ns
  };
  const Case cases[] = {
      {1, 1, 1, 0, 0, 0, 0},          {1, 1, 1, 0, 0, 0, 1},
      {99, 12, 31, 23, 59, 59, 0},    {1899, 12, 29, 6, 0, 0, 5},
      {1899, 12, 30, 0, 0, 0, 0},     {2026, 6, 30, 12, 34, 56, 7890123},
      {9999, 12, 31, 23, 59, 59, 9999999},
  };
  for (const Case& c : cases) {
    automation::Date day, exact;
    ASSERT_TRUE(automation::DateFromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s, &day)) << c.y;
    // The civil fields end at whole seconds, so the fraction is added in ticks of 100 ns and must
    // come back unchanged from DateFromTicks.
    const std::int64_t ticks = automation::DateTicks(day) + c.fraction;
    ASSERT_TRUE(automation::DateFromTicks(ticks, &exact)) << c.y;
    EXPECT_EQ(automation::DateTicks(exact), ticks) << c.y;
    // The serial is the platform's form of the same instant, to its second.
    int y, mo, d, h, mi, s;
    automation::DateToCivil(exact, &y, &mo, &d, &h, &mi, &s);
    // From half a second (5000000 ticks) on, the civil form may round to the next second, so the
    // rows with 7890123 and 9999999 are checked by their ticks alone.
    if (c.fraction < 5000000) {
      EXPECT_EQ(std::tie(y, mo, d, h, mi, s), std::tie(c.y, c.mo, c.d, c.h, c.mi, c.s)) << c.y;
    }
  }
  automation::Date out;
  EXPECT_FALSE(automation::DateFromTicks(-1, &out));
  // The calendar from year 1 to the end of year 9999 has 3652059 days. Valid ticks therefore run
  // from 0 to 3652059 * kTicksPerDay - 1, and the first tick of year 10000 is refused.
  EXPECT_FALSE(automation::DateFromTicks(3652059 * automation::kTicksPerDay, &out));
  EXPECT_TRUE(automation::DateFromTicks(3652059 * automation::kTicksPerDay - 1, &out));
}

}  // namespace
