// Val, decimal numbers in any locale, and the general date recognition.
#include "automation/conversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>

#include "automation/error.h"

namespace automation {
namespace {

// Checks how text becomes numbers and dates, and how numbers become text. Val reads as much of the
// start of a text as makes a number and ignores the rest, while ParseDecimal takes the whole text
// or refuses it; for both, a number too large raises an overflow error. The locale test repeats
// such conversions under a decimal comma, and its fixture changes process-wide state that TearDown
// must put back. The date tests turn each parsed Date into calendar fields before comparing, and
// IsDate is tested by the kind of value it is given.
TEST(ValTest, Forms) {
  // Blanks, tabs and line breaks are skipped even between digits, so `1615 198th` gives 1615198.
  // An exponent counts only with digits after it: `1e+` gives 1. Hex values are signed by width:
  // `&HFFFF` fills 16 bits and gives -1, `&H10000` needs more and gives 65536, and `&HFFFFFFFF`
  // fills 32 bits and gives -1 again.
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"2025", 2025},
      {" 2 0 2 5 ", 2025},
      {"\t20\n25\r", 2025},
      {"  1615 198th Street N.E.", 1615198},
      {"-1", -1},
      {"+3", 3},
      {" - 5", -5},
      {"12abc", 12},
      {"2025年", 2025},
      {"abc", 0},
      {"", 0},
      {"--1", 0},
      {"1,000", 1},
      {"1.5e3", 1500},
      {"1 e 2", 100},
      {"2D2", 200},
      {"2.5E-1", 0.25},
      {"1e", 1},
      {"1e+", 1},
      {".5", 0.5},
      {"-.5", -0.5},
      {"1.2.3", 1.2},
      {"&H10", 16},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&HFFzz", 255},
      {"&O17", 15},
      {"&o8", 0},
      {"&H", 0},
      {"&", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Val(c.text), c.want) << '"' << c.text << '"';
}

TEST(ValTest, OutOfRangeRaisesOverflow) {
  // The hex text is 2^32, the first value that needs 33 bits; the octal one, eleven digits of
  // three bits, is 2^33 - 1.
  for (const char* text : {"1e400", "-1e400", "&H100000000", "&O77777777777"}) {
    try {
      Val(text);
      ADD_FAILURE() << '"' << text << "\" gave no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrOverflow) << text;
    }
  }
}

TEST(ParseDecimalTest, EdgeValues) {
  // Too small is no error, unlike too large. `100000e-330` is 1e-325, less than half the smallest
  // subnormal, and so becomes zero. A zero mantissa stays zero however large its exponent is.
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"1.5", 1.5},
      {"+3", 3},
      {"-.25", -0.25},
      {".5", 0.5},
      {"1.", 1},
      {"2.5E-1", 0.25},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      // Below the smallest subnormal: zero of the number's sign.
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"100000e-330", 0},
      {"0.001e-321", 0},
      {"0e999999999999999999999", 0},
      {"-0", -0.0},
  };
  for (const auto& c : cases) {
    // No row expects -7, so a call that returned true without writing its output would be noticed.
    double got = -7;
    ASSERT_TRUE(ParseDecimal(c.text, &got)) << '"' << c.text << '"';
    EXPECT_EQ(got, c.want) << '"' << c.text << '"';
    // -0.0 equals 0.0 under ==, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << '"' << c.text << "\": sign";
  }
  // The value decides, not the exponent alone: `0.1e310` is 1e309 and too large.
  for (const char* text : {"1.8e308", "-1e400", "0.1e310", "1e999999999999999999999"}) {
    double got = -7;
    try {
      ParseDecimal(text, &got);
      ADD_FAILURE() << '"' << text << "\" gave " << got;
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), kErrOverflow) << text;
    }
  }
  // Malformed text returns false instead of raising, and leaves the output untouched. Surrounding
  // blanks are refused too, where Val would skip them.
  for (const char* text : {"", "+", "-", ".", "1e", "e5", "inf", "nan", "1,5", "+-1", "--1", "0x10",
                           " 1", "1 ", "1.2.3", "1e+"}) {
    double got = -7;
    EXPECT_FALSE(ParseDecimal(text, &got)) << '"' << text << '"';
    EXPECT_EQ(got, -7) << '"' << text << "\": the output changed";
  }
}

// The runtime reads and writes numbers in the C form whatever the process
// locale: after setlocale(LC_ALL, "") in a locale with a decimal comma,
// "1.5" still means 1.5.
class DecimalCommaLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) return;
    }
    // None is installed: build one from the system's locale sources into a
    // scratch folder (no network involved) and point the C library at it.
    char dir[] = "/tmp/tq-locale-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so `dir` must be a writable array.
    if (::mkdtemp(dir) == nullptr) GTEST_SKIP() << "no scratch folder for a locale";
    dir_ = dir;
    const std::string build =
        "localedef -i de_DE -f UTF-8 " + dir_.string() + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) {
      GTEST_SKIP() << "no locale with a decimal comma is installed, and localedef cannot build "
                      "de_DE.UTF-8 (install the Debian package locales)";
    }
    ::setenv("LOCPATH", dir_.c_str(), 1);
    // LOCPATH has to be set before this call, because setlocale looks there for the locale just
    // built.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      GTEST_SKIP() << "the locale built in " << dir_ << " cannot be set";
    }
  }
  // Runs after a skip in SetUp as well, so a scratch folder is removed even if the build failed.
  // Leaving the locale set would change number formatting for later tests in the process.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::filesystem::remove_all(dir_);
    }
  }

  // Empty when an installed locale was used; TearDown then leaves LOCPATH alone and deletes
  // nothing.
  std::filesystem::path dir_;
};

TEST_F(DecimalCommaLocaleTest, NumbersKeepTheirDecimalPoint) {
  // The locale is in force: the C library's own reading has changed.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // strtod stops at the point, which is no longer the decimal sign, and so returns 1.
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);

  EXPECT_EQ(Val("1.5"), 1.5);
  EXPECT_EQ(Val("-2.5E-1"), -0.25);
  EXPECT_EQ(Val("1,5"), 1);
  EXPECT_EQ(Variant(Text("1.5")).ToDouble(), 1.5);
  EXPECT_EQ(Variant(Text(" 12.75 ")).ToDouble(), 12.75);
  // Converting a Variant needs the whole text to be a number, so the comma raises an error where
  // Val just stops and gives 1.
  EXPECT_THROW(Variant(Text("1,5")).ToDouble(), Error);
  EXPECT_EQ(NumberToText(1.5), Text("1.5"));
  EXPECT_EQ(NumberToText(1.5e-7), Text("1.5E-07"));
  EXPECT_EQ(Variant(2024.5).ToText(), Text("2024.5"));
}

struct Civil {
  int y, mo, d, h, mi, s;
  friend bool operator==(const Civil&, const Civil&) = default;
};
// Lets a failed comparison print the fields in readable form.
std::ostream& operator<<(std::ostream& os, const Civil& c) {
  return os << c.y << '-' << c.mo << '-' << c.d << ' ' << c.h << ':' << c.mi << ':' << c.s;
}
Civil ToCivil(Date d) {
  Civil c{};
  DateToCivil(d, &c.y, &c.mo, &c.d, &c.h, &c.mi, &c.s);
  return c;
}

TEST(ParseDateTest, AcceptedForms) {
  // With slashes or dashes and the year last, the month comes first: `1/5/2025` is January 5.
  // `12:00 am` is hour 0 and `12:15 PM` stays 12. Fractions round to the nearest second, so
  // `08:30:00.6` gives second 1. A time alone falls on 1899-12-30, day zero of the Date type.
  struct Case {
    const char* text;
    Civil want;
  } cases[] = {
      {"2025-01-01", {2025, 1, 1, 0, 0, 0}},
      {"  2025-01-01  ", {2025, 1, 1, 0, 0, 0}},
      {"2025-01-01 08:30:00", {2025, 1, 1, 8, 30, 0}},
      {"2025-01-01T08:30:00", {2025, 1, 1, 8, 30, 0}},
      {"2025-01-01 8:30", {2025, 1, 1, 8, 30, 0}},
      {"2025-01-01 08:30:00.6", {2025, 1, 1, 8, 30, 1}},
      {"2025-01-01 8:30 PM", {2025, 1, 1, 20, 30, 0}},
      {"2025-01-01 12:00 am", {2025, 1, 1, 0, 0, 0}},
      {"2025-01-01 12:15 PM", {2025, 1, 1, 12, 15, 0}},
      {"2025/1/5", {2025, 1, 5, 0, 0, 0}},
      {"2025.01.05", {2025, 1, 5, 0, 0, 0}},
      {"2025-1-5", {2025, 1, 5, 0, 0, 0}},
      {"2024-02-29", {2024, 2, 29, 0, 0, 0}},
      {"2025年1月1日", {2025, 1, 1, 0, 0, 0}},
      {"2025年12月31日 8:30:00", {2025, 12, 31, 8, 30, 0}},
      {"2025年1月1日 8时30分5秒", {2025, 1, 1, 8, 30, 5}},
      {"1/5/2025", {2025, 1, 5, 0, 0, 0}},
      {"12/31/2024 23:59:59", {2024, 12, 31, 23, 59, 59}},
      {"1-5-2025", {2025, 1, 5, 0, 0, 0}},
      {"Jan 5 2025", {2025, 1, 5, 0, 0, 0}},
      {"5 January 2025", {2025, 1, 5, 0, 0, 0}},
      {"January 5, 2025", {2025, 1, 5, 0, 0, 0}},
      {"jan. 5, 2025", {2025, 1, 5, 0, 0, 0}},
      {"5-Jan-2025", {2025, 1, 5, 0, 0, 0}},
      {"Sept 1 2025 10:00", {2025, 9, 1, 10, 0, 0}},
      {"DECEMBER 31 2024", {2024, 12, 31, 0, 0, 0}},
      {"8:30", {1899, 12, 30, 8, 30, 0}},
  };
  for (const auto& c : cases) {
    Date d{-1e9};
    ASSERT_TRUE(ParseDate(c.text, &d)) << '"' << c.text << '"';
    EXPECT_EQ(ToCivil(d), c.want) << '"' << c.text << '"';
  }
}

TEST(ParseDateTest, RejectedTexts) {
  // `13/1/2025` is not reread with the day first. Bare numbers, two-digit years, mixed separators,
  // one-digit minutes and trailing text are refused as well.
  const char* cases[] = {
      "2025-02-30",
      "2023-02-29",
      "2025-13-01",
      "2025-00-10",
      "13/1/2025",
      "2025年13月1日",
      "2025",
      "45000",
      "1.5",
      "-2025",
      "",
      "   ",
      "abc",
      "HY",
      "2025-01-01 25:00",
      "2025-01-01 08:60",
      "2025-01-01 8:5",
      "2025/01-01",
      "2025-01-01 junk",
      "Foo 5 2025",
      "Jan 32 2025",
      "0099-01-01",
      "00:30 AM",
      "12:30 PM PM",
      "2025-01-01T",
      "2025-01",
      "1/5/25",
      "2025-01-01 08:30:00 +08",
      "２０２５-01-01",
  };
  for (const char* text : cases) {
    Date d;
    EXPECT_FALSE(ParseDate(text, &d)) << '"' << text << '"';
  }
}

TEST(IsDateTest, ByKind) {
  Date d;
  ASSERT_TRUE(DateFromCivil(2024, 1, 1, 0, 0, 0, &d));
  // Numbers are not dates, whether held as numbers or as text, though a Date is itself a count of
  // days. Null, Empty and empty text give false without an error.
  struct Case {
    const char* name;
    Variant v;
    bool want;
  } cases[] = {
      {"Date value", Variant(d), true},         {"Date text", Variant("2024-01-01"), true},
      {"Null", Variant::Null(), false},         {"Empty", Variant(), false},
      {"empty text", Variant(""), false},       {"number", Variant(45000.0), false},
      {"number text", Variant("45000"), false}, {"long", Variant(2024), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDate(c.v), c.want) << c.name;
}

}  // namespace
}  // namespace automation
