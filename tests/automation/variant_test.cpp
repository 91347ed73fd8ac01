// Variant conversions and the Date calendar.
#include "automation/variant.h"

#include <gtest/gtest.h>

#include <functional>

#include "automation/error.h"

namespace automation {
namespace {

Date D(double serial) { return Date{serial}; }

TEST(VariantTest, ToTextForms) {
  struct Case {
    const char* name;
    Variant v;
    const char* want;
  } cases[] = {
      {"empty", Variant(), ""},
      {"true", Variant::Bool(true), "True"},
      {"false", Variant::Bool(false), "False"},
      {"int16", Variant(std::int16_t{-5}), "-5"},
      {"int32", Variant(std::int32_t{2025}), "2025"},
      {"int64", Variant(std::int64_t{-9007199254740993}), "-9007199254740993"},
      {"whole double", Variant(2025.0), "2025"},
      {"minus one", Variant(-1.0), "-1"},
      {"half", Variant(2024.5), "2024.5"},
      {"negative zero", Variant(-0.0), "0"},
      {"shortest digits", Variant(0.1), "0.1"},
      {"fifteen digits", Variant(123456789012345.0), "123456789012345"},
      {"exponent from 1E+15", Variant(1e15), "1E+15"},
      {"large", Variant(1e20), "1E+20"},
      {"small fixed", Variant(0.0001), "0.0001"},
      {"small exponent", Variant(0.00001), "1E-05"},
      {"mantissa exponent", Variant(-1.5e-7), "-1.5E-07"},
      {"currency fraction", Variant(Currency{12345}), "1.2345"},
      {"currency whole", Variant(Currency{30000}), "3"},
      {"currency negative", Variant(Currency{-15000}), "-1.5"},
      {"date only", Variant(D(45658)), "2025-01-01"},
      {"date and time", Variant(D(45658.5)), "2025-01-01 12:00:00"},
      {"day zero", Variant(D(0)), "1899-12-30"},
      {"before day zero", Variant(D(-1.25)), "1899-12-29 06:00:00"},
      {"text", Variant("年度"), "年度"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToText(), Text(c.want)) << c.name;
}

TEST(VariantTest, ConversionErrors) {
  struct Case {
    const char* name;
    std::function<void()> convert;
    std::int32_t number;
  } cases[] = {
      {"Null to text", [] { Variant::Null().ToText(); }, kErrInvalidNull},
      {"Null to long", [] { Variant::Null().ToInt32(); }, kErrInvalidNull},
      {"Null to bool", [] { Variant::Null().ToBool(); }, kErrInvalidNull},
      {"Null to object", [] { Variant::Null().ToObject(); }, kErrInvalidNull},
      {"Missing to text", [] { Variant::Missing().ToText(); }, kErrTypeMismatch},
      {"array to text", [] { MakeArray({Variant(1)}).ToText(); }, kErrTypeMismatch},
      {"text to long", [] { Variant("12abc").ToInt32(); }, kErrTypeMismatch},
      {"empty text to double", [] { Variant("").ToDouble(); }, kErrTypeMismatch},
      {"text to bool", [] { Variant("yes").ToBool(); }, kErrTypeMismatch},
      {"number to object", [] { Variant(1).ToObject(); }, kErrTypeMismatch},
      {"int16 overflow", [] { Variant(40000).ToInt16(); }, kErrOverflow},
      {"int32 overflow", [] { Variant(3e9).ToInt32(); }, kErrOverflow},
      {"int64 overflow", [] { Variant(1e19).ToInt64(); }, kErrOverflow},
      {"int32 from int64", [] { Variant(std::int64_t{1} << 40).ToInt32(); }, kErrOverflow},
      {"Date beyond 9999 to text", [] { Variant(D(3e6)).ToText(); }, kErrOverflow},
      {"Date before 100 to text", [] { Variant(D(-7e5)).ToText(); }, kErrOverflow},
      {"AsText of number", [] { Variant(1).AsText(); }, kErrTypeMismatch},
      {"AsDate of text", [] { Variant("2025-01-01").AsDate(); }, kErrTypeMismatch},
  };
  for (const auto& c : cases) {
    try {
      c.convert();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), c.number) << c.name;
      EXPECT_EQ(e.Description(), Describe(c.number)) << c.name;
    }
  }
}

TEST(VariantTest, NumericConversions) {
  struct Case {
    const char* name;
    Variant v;
    std::int32_t want;
  } cases[] = {
      {"True is -1", Variant::Bool(true), -1},
      {"False is 0", Variant::Bool(false), 0},
      {"empty is 0", Variant(), 0},
      {"half to even down", Variant(2.5), 2},
      {"half to even up", Variant(3.5), 4},
      {"negative half", Variant(-2.5), -2},
      {"text with blanks", Variant(" 12.5 "), 12},
      {"hex text", Variant("&H10"), 16},
      {"exponent text", Variant("1e3"), 1000},
      {"currency half", Variant(Currency{25000}), 2},
      {"currency above half", Variant(Currency{25001}), 3},
      {"date serial", Variant(D(45658.75)), 45659},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.ToInt32(), c.want) << c.name;
  EXPECT_EQ(Variant::Bool(true).ToInt16(), -1);
  EXPECT_EQ(Variant::Bool(true).Type(), VarType::kBoolean);
  EXPECT_TRUE(Variant("true").ToBool());
  EXPECT_FALSE(Variant("0").ToBool());
  EXPECT_TRUE(Variant(0.5).ToBool());
  EXPECT_EQ(Variant(std::int64_t{9007199254740993}).ToInt64(), 9007199254740993);
}

TEST(VariantTest, DateCivilRoundTrip) {
  struct Case {
    const char* name;
    int y, mo, d, h, mi, s;
    double serial;
  } cases[] = {
      {"day zero", 1899, 12, 30, 0, 0, 0, 0},
      {"1900-01-01", 1900, 1, 1, 0, 0, 0, 2},
      {"2025-01-01", 2025, 1, 1, 0, 0, 0, 45658},
      {"leap day", 2024, 2, 29, 0, 0, 0, 45351},
      {"noon", 2025, 1, 1, 12, 0, 0, 45658.5},
      {"before day zero keeps time positive", 1899, 12, 29, 6, 0, 0, -1.25},
      {"first year of the platform's Date", 100, 1, 1, 0, 0, 0, -657434},
      {"first day of SQL's date", 1, 1, 1, 0, 0, 0, -693593},
      {"last day before the year 100", 99, 12, 31, 0, 0, 0, -657435},
      {"last day", 9999, 12, 31, 0, 0, 0, 2958465},
  };
  for (const auto& c : cases) {
    Date got;
    ASSERT_TRUE(DateFromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s, &got)) << c.name;
    EXPECT_DOUBLE_EQ(got.serial, c.serial) << c.name;
    int y, mo, d, h, mi, s;
    DateToCivil(got, &y, &mo, &d, &h, &mi, &s);
    EXPECT_EQ(std::tie(y, mo, d, h, mi, s), std::tie(c.y, c.mo, c.d, c.h, c.mi, c.s)) << c.name;
  }
}

TEST(VariantTest, ImpossibleCivilDatesAreRejected) {
  struct Case {
    const char* name;
    int y, mo, d, h, mi, s;
  } cases[] = {
      {"Feb 29 of a common year", 2023, 2, 29, 0, 0, 0},
      {"Feb 29 of a century", 2100, 2, 29, 0, 0, 0},
      {"Feb 30", 2024, 2, 30, 0, 0, 0},
      {"April 31", 2025, 4, 31, 0, 0, 0},
      {"month 13", 2025, 13, 1, 0, 0, 0},
      {"day 0", 2025, 1, 0, 0, 0, 0},
      {"hour 24", 2025, 1, 1, 24, 0, 0},
      {"minute 60", 2025, 1, 1, 0, 60, 0},
      {"year 0", 0, 12, 31, 0, 0, 0},
      {"year 10000", 10000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Date got;
    EXPECT_FALSE(DateFromCivil(c.y, c.mo, c.d, c.h, c.mi, c.s, &got)) << c.name;
  }
  Date leap;
  EXPECT_TRUE(DateFromCivil(2000, 2, 29, 0, 0, 0, &leap));
}

TEST(VariantTest, TimeRoundsToTheSecondAndCarriesIntoTheNextDay) {
  int y, mo, d, h, mi, s;
  DateToCivil(D(45658 + 0.9999999), &y, &mo, &d, &h, &mi, &s);
  EXPECT_EQ(std::tie(y, mo, d, h, mi, s), std::make_tuple(2025, 1, 2, 0, 0, 0));
}

TEST(VariantTest, KindsAndEquality) {
  EXPECT_EQ(Variant().Type(), VarType::kEmpty);
  EXPECT_EQ(Variant::Null().Type(), VarType::kNull);
  EXPECT_EQ(Variant::Missing().Type(), VarType::kError);
  EXPECT_EQ(Variant(std::int16_t{1}).Type(), VarType::kInteger);
  EXPECT_EQ(Variant(1).Type(), VarType::kLong);
  EXPECT_EQ(Variant("x").Type(), VarType::kText);
  EXPECT_NE(Variant(1), Variant(1.0));  // kinds differ
  EXPECT_EQ(MakeArray({Variant("a"), Variant(2)}, 1), MakeArray({Variant("a"), Variant(2)}, 1));
  EXPECT_NE(MakeArray({Variant("a")}, 0), MakeArray({Variant("a")}, 1));
  EXPECT_TRUE(Variant(Currency{1}).IsNumeric());
  EXPECT_FALSE(Variant("1").IsNumeric());
}

}  // namespace
}  // namespace automation
