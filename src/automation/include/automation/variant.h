// Variant: the automation value.
//
// Empty (never assigned), Null (no data), Missing (an optional argument that
// the caller left out), Boolean (True is -1, False is 0), 16-, 32- and 64-bit
// integers, Double, Currency (a 64-bit count of ten-thousandths), Decimal (an
// exact number of up to 38 digits with its scale), Date (days since
// 1899-12-30 with the time as the fraction, the platform's form, and the
// exact instant to 100 ns where a provider read one), Text, an object
// reference, bytes (an array of unsigned bytes), and an array of Variants
// with a lower bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "automation/export.h"
#include "automation/object.h"
#include "automation/text.h"

namespace automation TQ_API {

class Variant;

// The platform's type tags, as VarType reports them.
enum class VarType : std::uint16_t {
  kEmpty = 0,
  kNull = 1,
  kInteger = 2,  // 16-bit
  kLong = 3,     // 32-bit
  kDouble = 5,
  kCurrency = 6,
  kDate = 7,
  kText = 8,
  kObject = 9,
  kError = 10,  // Missing is an error value (DISP_E_PARAMNOTFOUND)
  kBoolean = 11,
  kDecimal = 14,
  kLongLong = 20,
  kBytes = 8209,  // array of bytes (vbArray + vbByte)
  kArray = 8204,  // array of Variants (vbArray + vbVariant)
};

using VariantBool = std::int16_t;
inline constexpr VariantBool kTrue = -1;
inline constexpr VariantBool kFalse = 0;

struct Currency {
  std::int64_t ten_thousandths = 0;
  friend bool operator==(const Currency&, const Currency&) = default;
};
// An exact decimal number: `value` / 10^`scale`, at most 38 digits and a
// scale of 0 to 38 (decimal/numeric of SQL, whose 38 digits fit in 128
// bits). The platform's own Decimal holds 96 bits and a scale up to 28: a
// value beyond that has no form there, and a bridge to it raises 6
// (Overflow) rather than rounding. Equal when the numbers are (1.50 is 1.5).
struct Decimal {
  __extension__ typedef __int128 Int;
  Int value = 0;
  std::uint8_t scale = 0;
  // A friend takes no visibility from its namespace block: TQ_API of its own.
  friend TQ_API bool operator==(const Decimal& a, const Decimal& b);
};
inline constexpr int kMaxDecimalDigits = 38;

struct Date {
  double serial = 0;  // days since 1899-12-30; fraction is the time of day
  // The instant in 100-ns units from 0001-01-01 00:00, when the value came
  // from a source finer than the serial (whose double holds about 40 us at
  // the end of the calendar), or kSerialOnly.
  std::int64_t ticks = kSerialOnly;
  static constexpr std::int64_t kSerialOnly = -1;
  // The same instant (to the millisecond when either side has only its
  // serial; the same serial when both have).
  friend TQ_API bool operator==(const Date& a, const Date& b);
};
struct Bytes {
  std::vector<std::uint8_t> data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
// One-dimensional array of Variants with its lower bound. Shared between
// copies of the Variant only through explicit copies: a Variant copy copies
// the array (value semantics, as the platform's arrays in Variants).
struct VariantArray {
  std::int32_t lower = 0;
  std::vector<Variant> items;
  bool operator==(const VariantArray& o) const;
};

class Variant {
 public:
  struct EmptyTag {
    friend bool operator==(EmptyTag, EmptyTag) { return true; }
  };
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  struct MissingTag {
    friend bool operator==(MissingTag, MissingTag) { return true; }
  };
  struct BoolTag {
    VariantBool value;
    friend bool operator==(BoolTag, BoolTag) = default;
  };

  Variant() = default;
  static Variant Null() { return Variant(NullTag{}); }
  static Variant Missing() { return Variant(MissingTag{}); }
  static Variant Bool(bool b) { return Variant(BoolTag{b ? kTrue : kFalse}); }

  Variant(std::int16_t v) : v_(v) {}             // NOLINT
  Variant(std::int32_t v) : v_(v) {}             // NOLINT
  Variant(std::int64_t v) : v_(v) {}             // NOLINT
  Variant(double v) : v_(v) {}                   // NOLINT
  Variant(Currency v) : v_(v) {}                 // NOLINT
  Variant(Decimal v) : v_(v) {}                  // NOLINT
  Variant(Date v) : v_(v) {}                     // NOLINT
  Variant(Text v) : v_(std::move(v)) {}          // NOLINT
  Variant(const char* utf8) : v_(Text(utf8)) {}  // NOLINT
  Variant(Bytes v) : v_(std::move(v)) {}         // NOLINT
  Variant(VariantArray v) : v_(std::move(v)) {}  // NOLINT
  template <class T>
  Variant(const Ref<T>& obj) : v_(Ref<Object>(obj)) {}  // NOLINT
  Variant(Ref<Object> obj) : v_(std::move(obj)) {}      // NOLINT

  VarType Type() const;
  bool IsEmpty() const { return v_.index() == 0; }
  bool IsNull() const { return v_.index() == 1; }
  bool IsMissing() const { return v_.index() == 2; }
  bool IsObject() const { return std::holds_alternative<Ref<Object>>(v_); }
  bool IsText() const { return std::holds_alternative<Text>(v_); }
  bool IsArray() const { return std::holds_alternative<VariantArray>(v_); }
  bool IsDate() const { return std::holds_alternative<Date>(v_); }
  bool IsNumeric() const;

  // Conversions as the platform coerces values. Each raises the platform's
  // error on failure: 94 (Invalid use of Null) for Null, 13 (Type mismatch)
  // for a value that has no such form, 6 (Overflow) when out of range.
  // ToText: Empty gives "", Boolean "True"/"False", numbers their shortest
  // round-trip decimal form ("1.5", "-3", "1E+20"), Currency up to four
  // decimals, Decimal its exact number without trailing zeros ("12.5"),
  // Date "yyyy-mm-dd" when it has no time of day, else
  // "yyyy-mm-dd hh:mm:ss" (a fixed form independent of regional settings).
  Text ToText() const;
  bool ToBool() const;
  std::int16_t ToInt16() const;
  std::int32_t ToInt32() const;
  std::int64_t ToInt64() const;
  double ToDouble() const;
  // The object reference; Empty/Nothing gives an empty Ref, other kinds 13.
  Ref<Object> ToObject() const;

  // Direct access; raise 13 when the kind differs.
  const Text& AsText() const;
  const VariantArray& AsArray() const;
  VariantArray& AsArray();
  const Bytes& AsBytes() const;
  Date AsDate() const;
  const Decimal& AsDecimal() const;

  // Same kind and same value (objects by identity).
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

  using Storage =
      std::variant<EmptyTag, NullTag, MissingTag, BoolTag, std::int16_t, std::int32_t, std::int64_t,
                   double, Currency, Decimal, Date, Text, Ref<Object>, Bytes, VariantArray>;
  const Storage& Raw() const { return v_; }

 private:
  explicit Variant(NullTag t) : v_(t) {}
  explicit Variant(MissingTag t) : v_(t) {}
  explicit Variant(BoolTag t) : v_(t) {}
  Storage v_;
};

// Builds an array Variant with lower bound 0 from the given items.
Variant MakeArray(std::vector<Variant> items, std::int32_t lower = 0);

// Calendar helpers for Date values (proleptic Gregorian, years 1..9999, the
// range of SQL's date and datetime2; the platform's own Date begins at the
// year 100, so a bridge to it raises 6 for an earlier one). FromCivil
// returns false for an impossible date or time. ToCivil rounds to the
// nearest second and reads a serial outside 0001-01-01..9999-12-31 as the
// nearest end of that range (ToText raises 6 for such a Date instead).
bool DateFromCivil(int year, int month, int day, int hour, int minute, int second, Date* out);
void DateToCivil(Date d, int* year, int* month, int* day, int* hour, int* minute, int* second);

// The exact form of Dates: 100-ns ticks from 0001-01-01 00:00.
// DateFromTicks gives the Date of `ticks` (with its serial); false outside
// 0001-01-01..9999-12-31 23:59:59.9999999. DateTicks gives a Date's ticks:
// the exact ones when it has them, else its serial to the millisecond.
inline constexpr std::int64_t kTicksPerSecond = 10000000;
inline constexpr std::int64_t kTicksPerDay = 86400 * kTicksPerSecond;
bool DateFromTicks(std::int64_t ticks, Date* out);
std::int64_t DateTicks(Date d);

// Exact decimals. DecimalFromText reads a whole text "[+-]digits[.digits]"
// with an optional exponent "e[+-]digits" (any case); false for anything
// else or for more than 38 digits once leading zeros (and, for the
// exponent, trailing ones) are set aside. DecimalToText writes the plain form
// with exactly `scale` decimals ("-0.50", "12"). DecimalRescale gives the
// same number at `scale` decimals, rounding half away from zero as SQL
// does; false when the result needs more than 38 digits. DecimalFromDouble
// reads the shortest digits that give `d` back (what the double was written
// as), false for NaN, an infinity or more than 38 digits.
bool DecimalFromText(std::string_view text, Decimal* out);
std::string DecimalToText(const Decimal& d);
bool DecimalRescale(const Decimal& d, int scale, Decimal* out);
bool DecimalFromDouble(double d, Decimal* out);
// The same number without the trailing zeros of its scale (12.5 for 12.500).
Decimal DecimalTrimmed(Decimal d);
// The number of digits of a Decimal's value (1 for zero).
int DecimalDigits(const Decimal& d);

}  // namespace automation
