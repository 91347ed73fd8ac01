// Variant: the automation value.
//
// Empty (never assigned), Null (no data), Missing (an optional argument that
// the caller left out), Boolean (True is -1, False is 0), 16-, 32- and 64-bit
// integers, Double, Currency (a 64-bit count of ten-thousandths), Date (days
// since 1899-12-30 with the time as the fraction, the platform's form), Text,
// an object reference, bytes (an array of unsigned bytes), and an array of
// Variants with a lower bound.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "automation/object.h"
#include "automation/text.h"

namespace automation {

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
struct Date {
  double serial = 0;  // days since 1899-12-30; fraction is the time of day
  friend bool operator==(const Date&, const Date&) = default;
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
  // decimals, Date "yyyy-mm-dd" when it has no time of day, else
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

  // Same kind and same value (objects by identity).
  friend bool operator==(const Variant& a, const Variant& b) { return a.v_ == b.v_; }

  using Storage =
      std::variant<EmptyTag, NullTag, MissingTag, BoolTag, std::int16_t, std::int32_t, std::int64_t,
                   double, Currency, Date, Text, Ref<Object>, Bytes, VariantArray>;
  const Storage& Raw() const { return v_; }

 private:
  explicit Variant(NullTag t) : v_(t) {}
  explicit Variant(MissingTag t) : v_(t) {}
  explicit Variant(BoolTag t) : v_(t) {}
  Storage v_;
};

// Builds an array Variant with lower bound 0 from the given items.
Variant MakeArray(std::vector<Variant> items, std::int32_t lower = 0);

// Calendar helpers for Date values (proleptic Gregorian, years 100..9999).
// FromCivil returns false for an impossible date or time. ToCivil rounds to
// the nearest second and reads a serial outside 100-01-01..9999-12-31 as the
// nearest end of that range (ToText raises 6 for such a Date instead).
bool DateFromCivil(int year, int month, int day, int hour, int minute, int second, Date* out);
void DateToCivil(Date d, int* year, int* month, int* day, int* hour, int* minute, int* second);

}  // namespace automation
